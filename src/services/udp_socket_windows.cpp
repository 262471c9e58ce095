#include "services/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/os_error.h"
#include "services/udp_address.h"
#include "platform/windows/wide.h"

namespace zarn::udp {

using plat::os_error_text;

namespace {

// Winsock is started once for the process and left running.
Error start_winsock() {
  static int rc = -1;
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    rc = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (rc != 0) return os_error_text(rc);
  return std::nullopt;
}

SOCKET sock_of(std::intptr_t h) { return static_cast<SOCKET>(h); }

Error connect_addr(SOCKET s, const sockaddr* sa, int len) {
  if (::connect(s, sa, len) != 0) return os_error_text(::WSAGetLastError());
  return std::nullopt;
}

}  // namespace

Socket::~Socket() {
  if (handle_ != -1) ::closesocket(sock_of(handle_));
}

Error Socket::open(std::chrono::milliseconds receive_timeout) {
  if (auto err = start_winsock()) return err;
  // Overlapped, as socket() makes them: a receive time-out is kept only on such a socket.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return os_error_text(::WSAGetLastError());
  handle_ = static_cast<std::intptr_t>(s);
  receive_timeout_ = receive_timeout;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return os_error_text(::WSAGetLastError());
  // Milliseconds as a DWORD; 0 would mean "wait for ever".
  DWORD ms = static_cast<DWORD>(receive_timeout.count() > 0 ? receive_timeout.count() : 1);
  if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) != 0)
    return os_error_text(::WSAGetLastError());
  return std::nullopt;
}

// A literal "a.b.c.d" or "[v6]" takes no resolver; anything else goes through it.
Error Socket::connect(const std::string& ip, uint16_t port) {
  const SOCKET s = sock_of(handle_);
  // A NUL would cut the text short and reach another host; an empty name would give this
  // machine's own addresses.
  if (ip.empty() || ip.find('\0') != std::string::npos) return no_addresses;
  if (const auto lit = literal_address(ip, port)) return connect_addr(s, lit->get(), lit->length);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  ADDRINFOW* list = nullptr;
  const std::wstring host = plat::win::to_wide(ip);
  const std::wstring service = std::to_wstring(port);
  const int rc = ::GetAddrInfoW(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    if (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA) return no_addresses;
    return os_error_text(rc);
  }
  Error err = no_addresses;
  for (ADDRINFOW* ai = list; ai; ai = ai->ai_next) {
    err = connect_addr(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen));
    if (!err) break;
  }
  ::FreeAddrInfoW(list);
  return err;
}

Error Socket::send(const void* data, size_t size) {
  if (::send(sock_of(handle_), static_cast<const char*>(data), static_cast<int>(size), 0) == SOCKET_ERROR)
    return os_error_text(::WSAGetLastError());
  return std::nullopt;
}

// A datagram longer than the buffer fails with WSAEMSGSIZE (10040); no reply within the
// time-out fails with WSAETIMEDOUT (10060).
Result<size_t> Socket::receive(char* buf, size_t size) {
  sockaddr_storage from{};
  int from_len = sizeof from;
  const int n = ::recvfrom(sock_of(handle_), buf, static_cast<int>(size), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n == SOCKET_ERROR) return Result<size_t>::fail(os_error_text(::WSAGetLastError()));
  return static_cast<size_t>(n);
}

}  // namespace zarn::udp
