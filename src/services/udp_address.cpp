#include "services/udp_address.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace zarn::udp {

std::optional<Address> literal_address(const std::string& ip, uint16_t port) {
  Address out;
  in_addr a4{};
  if (::inet_pton(AF_INET, ip.c_str(), &a4) == 1) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&out.storage);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    sa->sin_addr = a4;
    out.length = sizeof(sockaddr_in);
    return out;
  }
  if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') {
    const std::string inner = ip.substr(1, ip.size() - 2);
    in6_addr a6{};
    if (::inet_pton(AF_INET6, inner.c_str(), &a6) == 1) {
      auto* sa = reinterpret_cast<sockaddr_in6*>(&out.storage);
      sa->sin6_family = AF_INET6;
      sa->sin6_port = htons(port);
      sa->sin6_addr = a6;
      out.length = sizeof(sockaddr_in6);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace zarn::udp
