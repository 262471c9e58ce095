#include "services/query_server.h"
#include "platform/utf8.h"
#include "services/udp_socket.h"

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
  udp::Socket sock;
  if (auto err = sock.open(receive_timeout)) return R::fail(*err);
  if (auto err = sock.connect(ip, port.value_or(default_server_port))) return R::fail(*err);
  if (auto err = sock.send(status_request_packet.data(), status_request_packet.size())) return R::fail(*err);
  char buf[status_reply_buffer_size];
  auto n = sock.receive(buf, sizeof buf);
  if (!n.ok()) return R::fail(n.error());
  return parse_status_reply(std::string_view(buf, n.value()));
}

}  // namespace zarn
