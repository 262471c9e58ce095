#pragma once
// A numeric address, which both systems parse the same way with inet_pton.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

#include <cstdint>
#include <optional>
#include <string>

namespace zarn::udp {

struct Address {
  sockaddr_storage storage{};
  int length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// "a.b.c.d" or "[v6]" with `port`; nothing for any other text, which is a name to resolve.
std::optional<Address> literal_address(const std::string& ip, uint16_t port);

}  // namespace zarn::udp
