#pragma once
// Sockets of the Windows tests, bound on 127.0.0.1.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

namespace zarn::testing {

// Winsock for as long as the object lives.
struct WinsockUse {
  WinsockUse() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockUse() { ::WSACleanup(); }
};

// A socket of the type on 127.0.0.1:port (0 picks one); *bound_port tells the port taken, 0
// when the bind failed.
inline SOCKET bind_loopback(int type, uint16_t port, uint16_t* bound_port) {
  const SOCKET s = ::socket(AF_INET, type, type == SOCK_DGRAM ? IPPROTO_UDP : IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  int len = sizeof a;
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  *bound_port = bound ? ntohs(a.sin_port) : 0;
  return s;
}

}  // namespace zarn::testing
