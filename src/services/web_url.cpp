#include "services/web_url.h"

#include <array>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/utf8.h"

namespace zarn::http {
namespace {

using Fail = Result<WebUrl>;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Which bytes are written as %XX in each part; bytes past 0x7E and controls always are.
enum class Set { path, query, userinfo };

bool must_encode(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  static constexpr std::string_view query = " \"#<>'";
  static constexpr std::string_view path = " \"#<>?`{}";
  static constexpr std::string_view userinfo = " \"#<>?`{}/:;=@[\\]^|";
  switch (set) {
    case Set::query: return query.find(static_cast<char>(c)) != std::string_view::npos;
    case Set::path: return path.find(static_cast<char>(c)) != std::string_view::npos;
    case Set::userinfo: return userinfo.find(static_cast<char>(c)) != std::string_view::npos;
  }
  return false;
}

void append_encoded(std::string& out, std::string_view in, Set set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (must_encode(c, set)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// One part of an IPv4 address: decimal, 0x-hexadecimal or 0-octal; nothing when it is none.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  uint64_t n = 0;
  for (char c : s) {
    const int d = base == 16 ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
    if (d < 0 || d >= base) return std::nullopt;
    n = n * base + d;
    if (n > 0xFFFFFFFFull * 256) return std::nullopt;  // far past any address: stop growing
  }
  return n;
}

// Whether the host's last label (a trailing empty one aside) reads as a number, which makes
// the whole host an IPv4 address or a failure.
bool ends_in_number(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::vector<uint64_t> parts;
  for (size_t at = 0;;) {
    const size_t dot = host.find('.', at);
    const std::string_view part = host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (part.empty()) return std::nullopt;
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    parts.push_back(*n);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  if (parts.size() > 4) return std::nullopt;
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] > 255) return std::nullopt;
  if (parts.back() >= (1ull << (8 * (5 - parts.size())))) return std::nullopt;
  uint64_t v = parts.back();
  for (size_t i = 0; i + 1 < parts.size(); ++i) v += parts[i] << (8 * (3 - i));
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
         "." + std::to_string(v & 255);
}

// The eight 16-bit pieces of the text between the brackets, an IPv4 tail included.
std::optional<std::array<unsigned, 8>> ipv6_pieces(std::string_view in) {
  std::array<unsigned, 8> address{};
  int piece = 0, compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) { return i < in.size() ? in[i] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return std::nullopt;
    p = 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress >= 0) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && hex_value(at(p)) >= 0) value = value * 16 + hex_value(at(p++)), ++length;
    if (at(p) == '.') {
      if (length == 0 || piece > 6) return std::nullopt;
      p -= length;
      int seen = 0;
      while (p < in.size()) {
        if (seen > 0) {
          if (at(p) != '.' || seen >= 4) return std::nullopt;
          ++p;
        }
        if (!is_digit(at(p))) return std::nullopt;
        int v4 = -1;
        while (is_digit(at(p))) {
          if (v4 == 0) return std::nullopt;  // no leading zero
          v4 = (v4 < 0 ? 0 : v4 * 10) + (at(p++) - '0');
          if (v4 > 255) return std::nullopt;
        }
        address[piece] = address[piece] * 0x100 + static_cast<unsigned>(v4);
        if (++seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      if (++p == in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece++] = value;
  }
  if (compress >= 0) {
    for (int swaps = piece - compress, i = 7; i != 0 && swaps > 0; --i, --swaps)
      std::swap(address[i], address[compress + swaps - 1]);
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Lower-case hexadecimal pieces, the first longest run of two or more zero pieces as "::".
std::optional<std::string> parse_ipv6(std::string_view inside) {
  const auto pieces = ipv6_pieces(inside);
  if (!pieces) return std::nullopt;
  const auto& piece = *pieces;
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && piece[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::snprintf(buf, sizeof buf, "%x", piece[i]);
    out += buf;
    if (i < 7) out += ':';
  }
  return out + "]";
}

Result<std::string> parse_host(std::string_view raw) {
  if (raw.empty()) return Result<std::string>::fail("empty host");
  if (raw.front() == '[') {
    if (raw.back() != ']') return Result<std::string>::fail("invalid IPv6 address");
    auto v6 = parse_ipv6(raw.substr(1, raw.size() - 2));
    if (!v6) return Result<std::string>::fail("invalid IPv6 address");
    return *v6;
  }
  std::string host = percent_decode(raw);
  if (plat::utf8::lossy(host) != host) return Result<std::string>::fail("invalid international domain name");
  for (char& c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return Result<std::string>::fail("invalid domain character");
    c = lower(c);
  }
  if (host.empty()) return Result<std::string>::fail("empty host");
  if (ends_in_number(host)) {
    auto v4 = parse_ipv4(host);
    if (!v4) return Result<std::string>::fail("invalid IPv4 address");
    return *v4;
  }
  return host;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() != 4 && s.size() != 6) return false;
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

Result<WebUrl> parse_web_url(std::string_view input) {
  // Leading and trailing controls and spaces go; tabs and line breaks go everywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  size_t colon = s.find(':');
  if (s.empty() || !is_alpha(s[0]) || colon == std::string::npos) return Fail::fail("relative URL without a base");
  WebUrl url;
  for (size_t i = 0; i < colon; ++i) {
    const char c = s[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return Fail::fail("relative URL without a base");
    url.scheme += lower(c);
  }
  if (url.scheme != "http" && url.scheme != "https") {
    url.href = url.scheme + s.substr(colon);
    return url;
  }

  std::string_view rest = std::string_view(s).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const size_t auth_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, auth_end);
  rest = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);

  std::string userinfo;
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view cred = authority.substr(0, at);
    const size_t sep = cred.find(':');
    append_encoded(userinfo, cred.substr(0, sep), Set::userinfo);
    if (sep != std::string_view::npos && sep + 1 < cred.size()) {
      userinfo += ':';
      append_encoded(userinfo, cred.substr(sep + 1), Set::userinfo);
    }
    if (!userinfo.empty()) userinfo += '@';
    authority.remove_prefix(at + 1);
  }
  // The port follows the last ":" outside the brackets of an IPv6 address.
  std::string_view host_text = authority, port_text;
  bool has_port = false;
  const size_t close = authority.rfind(']');
  const size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && (close == std::string_view::npos || port_colon > close)) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
    has_port = true;
  }
  auto host = parse_host(host_text);
  if (!host.ok()) return Fail::fail(host.error());
  std::string port;
  if (has_port && !port_text.empty()) {
    if (port_text.find_first_not_of("0123456789") != std::string_view::npos) return Fail::fail("invalid port number");
    uint32_t n = 0;
    for (char c : port_text) {
      n = n * 10 + static_cast<uint32_t>(c - '0');
      if (n > 65535) return Fail::fail("invalid port number");
    }
    if (n != (url.scheme == "http" ? 80u : 443u)) port = ":" + std::to_string(n);
  }

  // Path segments split at "/" and "\", dot segments resolved as they come.
  const size_t path_end = rest.find_first_of("?#");
  const std::string_view path = rest.substr(0, path_end);
  rest = path_end == std::string_view::npos ? std::string_view() : rest.substr(path_end);
  std::vector<std::string> segments;
  if (!path.empty()) {
    std::string_view p = path.substr(1);  // past the separator that ended the authority
    for (;;) {
      const size_t sep = p.find_first_of("/\\");
      const std::string_view seg = p.substr(0, sep);
      const bool last = sep == std::string_view::npos;
      if (is_double_dot(seg)) {
        if (!segments.empty()) segments.pop_back();
        if (last) segments.emplace_back();
      } else if (is_single_dot(seg)) {
        if (last) segments.emplace_back();
      } else {
        std::string enc;
        append_encoded(enc, seg, Set::path);
        segments.push_back(std::move(enc));
      }
      if (last) break;
      p.remove_prefix(sep + 1);
    }
  }

  url.href = url.scheme + "://" + userinfo + host.value() + port;
  if (segments.empty()) url.href += '/';
  for (const auto& seg : segments) url.href += "/" + seg;
  if (!rest.empty() && rest.front() == '?') {
    const size_t hash = rest.find('#');
    url.href += '?';
    append_encoded(url.href, rest.substr(1, hash == std::string_view::npos ? hash : hash - 1), Set::query);
  }
  // The fragment never goes on the wire.
  return url;
}

}  // namespace zarn::http
