/*
 * Asks one game server for its status over UDP and parses the text reply into a ServerStatus, with
 * helpers for trimming and number parsing. query_server prepares and connects a socket, sends the
 * request and waits for one datagram, which is then split into lines: a leading backslash marks
 * settings, a quoted text a player name. Resolver and socket failures end the query with an error
 * text. Odd reply text does not: what is not recognised is skipped and the preset values stay.
 */
#include "services/query_server.h"
#include "platform/utf8.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarn {

namespace text {
namespace {

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

// Only narrows the view, so the result points into the caller's text. ASCII is settled without
// decoding; other bytes go through the UTF-8 decoder.
std::string_view trim_unicode_space(std::string_view s) {
  const auto ascii_space = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s.front());
    if (b < 0x80) {
      if (!ascii_space(b)) break;
      s.remove_prefix(1);
      continue;
    }
    char32_t c;
    const int n = plat::utf8::step(s, 0, &c);
    if (n <= 0 || !is_unicode_space(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s.back());
    if (b < 0x80) {
      if (!ascii_space(b)) break;
      s.remove_suffix(1);
      continue;
    }
    // Walks back over at most three continuation bytes to a possible lead byte, as a sequence has
    // four bytes at most.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && is_cont(static_cast<unsigned char>(s[start]))) --start;
    char32_t c;
    const int n = plat::utf8::step(s, start, &c);
    // The decoded sequence must reach the very end. In C2 A0 80 the no-break space covers only two
    // of the three bytes, so the stray last byte stops the trimming.
    if (n <= 0 || start + n != s.size() || !is_unicode_space(c)) break;
    s.remove_suffix(n);
  }
  return s;
}

// max must be at least 9, or max - d could wrap below zero. A lone "+", a minus sign and inner
// blanks give none; leading zeros are accepted.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(ch - '0');
    // Tests before multiplying, so v cannot overflow. With max 65535 and v 6553, digit 5 passes
    // (6553 > 6553 is false) but digit 6 fails, as (65535 - 6) / 10 is 6552.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace text

std::string os_error_text(int code) {
  char buf[256];
  // This form of strerror_r returns the text, which need not be in buf, so only the returned
  // pointer is used.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

namespace {

// The caller has checked that the line starts with a backslash. "\hostname\Arena\maxclients\16"
// sets name to "Arena" and max_players to 16; when a key is repeated, the later value replaces the
// earlier one.
void read_info_line(std::string_view line, ServerStatus& st) {
  // Parts after the leading backslash, taken as (key, value) pairs; a lone last key is ignored.
  std::string_view rest = line.substr(1);
  for (;;) {
    const size_t k_end = rest.find('\\');
    if (k_end == std::string_view::npos) return;
    const std::string_view key = rest.substr(0, k_end);
    rest.remove_prefix(k_end + 1);
    const size_t v_end = rest.find('\\');
    const std::string_view value = rest.substr(0, v_end);
    if (key == "hostname") {
      st.name = plat::utf8::lossy(value);
    } else if (key == "mapname") {
      st.map = plat::utf8::lossy(value);
    } else if (key == "maxclients") {
      // A value that is not a plain number counts as 0.
      st.max_players = text::parse_unsigned(value, UINT64_MAX).value_or(0);
    }
    if (v_end == std::string_view::npos) return;
    rest.remove_prefix(v_end + 1);
  }
}

void read_line(std::string_view line, ServerStatus& st) {
  line = text::trim_unicode_space(line);
  if (line.empty()) return;
  if (line[0] == '\\') return read_info_line(line, st);
  if (line.starts_with("print")) return;
  // Searching from both ends keeps quotes inside a name: 5 40 "a"b" yields a"b. A lone quote adds
  // no player, but an empty pair adds an empty name.
  const size_t s = line.find('"');
  if (s == std::string_view::npos) return;
  const size_t e = line.rfind('"');
  if (e > s) st.players_list.push_back(plat::utf8::lossy(line.substr(s + 1, e - s - 1)));
}

// Owns the descriptor, so every early return in query_server closes it. Copying is barred because
// two owners would close the same descriptor twice.
class Socket {
 public:
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
};

bool set_receive_timeout(int fd, std::chrono::milliseconds t) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 µs.
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  // A zero timeval would mean "wait for ever".
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// A literal "a.b.c.d" or "[v6]" takes no resolver; anything else goes through it.
std::optional<std::string> connect_to(int fd, const std::string& ip, uint16_t port) {
  // A NUL would cut the text short and reach another host.
  if (ip.find('\0') != std::string::npos) return "could not resolve to any addresses";
  in_addr a4{};
  if (::inet_pton(AF_INET, ip.c_str(), &a4) == 1) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = a4;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return os_error_text(errno);
    return std::nullopt;
  }
  // inet_pton takes the address without brackets, so they are removed first. A bracketed text it
  // rejects goes on to the resolver.
  if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') {
    const std::string inner = ip.substr(1, ip.size() - 2);
    in6_addr a6{};
    if (::inet_pton(AF_INET6, inner.c_str(), &a6) == 1) {
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      sa.sin6_port = htons(port);
      sa.sin6_addr = a6;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return os_error_text(errno);
      return std::nullopt;
    }
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(ip.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY)
      return "could not resolve to any addresses";
    // Here the real cause is in errno, so it is read before another call can change it.
    if (rc == EAI_SYSTEM) return os_error_text(errno);
    return std::string("failed to look up address: ") + ::gai_strerror(rc);
  }
  std::optional<std::string> err = "could not resolve to any addresses";
  // Tries the addresses in resolver order and stops at the first that connects. If none does, the
  // error of the last attempt is reported.
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      err.reset();
      break;
    }
    err = os_error_text(errno);
  }
  ::freeaddrinfo(list);
  return err;
}

}  // namespace

ServerStatus parse_status_text(std::string_view text) {
  ServerStatus st;
  st.name = "Unknown Server";
  st.map = "Unknown";
  size_t pos = 0;
  for (;;) {
    // The stretch after the last newline is read as a line too, so a reply need not end with one.
    const size_t nl = text.find('\n', pos);
    read_line(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos), st);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // The player count comes from the names collected, not from a figure in the reply.
  st.players = st.players_list.size();
  st.ping = 0;
  return st;
}

// The lines are split and read on the raw bytes, and only the texts taken out are decoded:
// the same result as decoding first, since a replaced sequence never swallows an ASCII
// byte and counts as neither white space, digit, quote nor backslash.
ServerStatus parse_status_reply(std::string_view bytes) { return parse_status_text(bytes); }

Result<ServerStatus> query_server(const std::string& ip, std::optional<uint16_t> port) {
  return query_server(ip, port, status_receive_timeout);
}

Result<ServerStatus> query_server(const std::string& ip, std::optional<uint16_t> port,
                                  std::chrono::milliseconds receive_timeout) {
  using R = Result<ServerStatus>;
  Socket sock;
  sock.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock.fd < 0) return R::fail(os_error_text(errno));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system pick a free local port.
  any.sin_port = 0;
  if (::bind(sock.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return R::fail(os_error_text(errno));
  if (!set_receive_timeout(sock.fd, receive_timeout)) return R::fail(os_error_text(errno));

  // Connecting a UDP socket sends nothing. It fixes the peer, so send needs no address and
  // datagrams from other senders are not delivered.
  if (auto err = connect_to(sock.fd, ip, port.value_or(default_server_port))) return R::fail(*err);

  for (;;) {
    const ssize_t n = ::send(sock.fd, status_request_packet.data(), status_request_packet.size(), 0);
    if (n >= 0) break;
    if (errno != EINTR) return R::fail(os_error_text(errno));
  }

  char buf[status_reply_buffer_size];
  // A signal can interrupt the wait, so the end time is fixed once. If one arrives 1000 ms into a
  // 3000 ms wait, the next wait gets 2000 ms, not a fresh 3000.
  const auto deadline = std::chrono::steady_clock::now() + receive_timeout;
  ssize_t n;
  for (;;) {
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    // MSG_TRUNC makes the call report the datagram's full length, so a cut reply shows.
    n = ::recvfrom(sock.fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n >= 0) break;
    if (errno != EINTR) return R::fail(os_error_text(errno));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // EAGAIN is also what an expired receive time-out reports, so both ways of running out of time
    // give the same text.
    if (left.count() <= 0) return R::fail(os_error_text(EAGAIN));
    if (!set_receive_timeout(sock.fd, left)) return R::fail(os_error_text(errno));
  }
  // n can exceed the buffer because of MSG_TRUNC. This check must precede the view, which would
  // otherwise reach past buf. An empty datagram passes and parses to the preset values.
  if (static_cast<size_t>(n) > sizeof buf) return R::fail(os_error_text(EMSGSIZE));
  return parse_status_reply(std::string_view(buf, static_cast<size_t>(n)));
}

}  // namespace zarn
