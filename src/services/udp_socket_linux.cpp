#include "services/udp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "services/udp_address.h"

namespace zarn::udp {

using plat::os_error_text;

namespace {

bool set_receive_timeout(int fd, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  // A zero timeval would mean "wait for ever".
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

Error connect_addr(int fd, const sockaddr* sa, socklen_t len) {
  if (::connect(fd, sa, len) != 0) return os_error_text(errno);
  return std::nullopt;
}

}  // namespace

Socket::~Socket() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Error Socket::open(std::chrono::milliseconds receive_timeout) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_error_text(errno);
  handle_ = fd;
  receive_timeout_ = receive_timeout;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return os_error_text(errno);
  if (!set_receive_timeout(fd, receive_timeout)) return os_error_text(errno);
  return std::nullopt;
}

// A literal "a.b.c.d" or "[v6]" takes no resolver; anything else goes through it.
Error Socket::connect(const std::string& ip, uint16_t port) {
  const int fd = static_cast<int>(handle_);
  // A NUL would cut the text short and reach another host.
  if (ip.find('\0') != std::string::npos) return no_addresses;
  if (const auto lit = literal_address(ip, port)) return connect_addr(fd, lit->get(), static_cast<socklen_t>(lit->length));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(ip.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY) return no_addresses;
    if (rc == EAI_SYSTEM) return os_error_text(errno);
    return std::string("failed to look up address: ") + ::gai_strerror(rc);
  }
  Error err = no_addresses;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    err = connect_addr(fd, ai->ai_addr, ai->ai_addrlen);
    if (!err) break;
  }
  ::freeaddrinfo(list);
  return err;
}

Error Socket::send(const void* data, size_t size) {
  for (;;) {
    if (::send(static_cast<int>(handle_), data, size, 0) >= 0) return std::nullopt;
    if (errno != EINTR) return os_error_text(errno);
  }
}

Result<size_t> Socket::receive(char* buf, size_t size) {
  using R = Result<size_t>;
  const int fd = static_cast<int>(handle_);
  const auto deadline = std::chrono::steady_clock::now() + receive_timeout_;
  ssize_t n;
  for (;;) {
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    // MSG_TRUNC makes the call report the datagram's full length, so a cut reply shows.
    n = ::recvfrom(fd, buf, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n >= 0) break;
    if (errno != EINTR) return R::fail(os_error_text(errno));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return R::fail(os_error_text(EAGAIN));
    if (!set_receive_timeout(fd, left)) return R::fail(os_error_text(errno));
  }
  if (static_cast<size_t>(n) > size) return R::fail(os_error_text(EMSGSIZE));
  return static_cast<size_t>(n);
}

}  // namespace zarn::udp
