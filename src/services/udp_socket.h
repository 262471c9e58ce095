#pragma once
// The UDP socket of one status query, over the system's sockets. Every failure is the
// system's error text; the socket is closed when the object goes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "services/result.h"

namespace zarn::udp {

using Error = std::optional<std::string>;

class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // An IPv4 socket bound to 0.0.0.0 port 0, whose receives wait at most `receive_timeout`.
  Error open(std::chrono::milliseconds receive_timeout);
  // A literal address, or a host name through the system resolver, whose addresses are
  // tried in order; the last attempt's error when none takes.
  Error connect(const std::string& host, uint16_t port);
  Error send(const void* data, size_t size);
  // One datagram; one longer than `size` fails and is not cut.
  Result<size_t> receive(char* buf, size_t size);

 private:
  std::intptr_t handle_ = -1;
  std::chrono::milliseconds receive_timeout_{0};
};

// The text of a host that resolves to nothing.
inline constexpr const char* no_addresses = "could not resolve to any addresses";

}  // namespace zarn::udp
