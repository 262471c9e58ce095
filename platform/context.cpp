/*
 * Parses version and URL text into their parts, strictly: malformed input throws
 * std::invalid_argument quoting the whole text, and no partial result escapes. Both parsers cut
 * off the trailing parts first, so that separators inside those parts are not mistaken for ones in
 * the part before.
 */
#include "platform/context.h"

#include <charconv>
#include <stdexcept>

namespace plat {
namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// Accepts "0" but not "01", and a number too large for 64 bits fails in from_chars.
uint64_t numeric(std::string_view part, std::string_view whole) {
  uint64_t v = 0;
  if (part.empty() || (part.size() > 1 && part[0] == '0') || !all_of(part, is_digit))
    throw std::invalid_argument("invalid semantic version: " + std::string(whole));
  auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (ec != std::errc() || p != part.data() + part.size())
    throw std::invalid_argument("invalid semantic version: " + std::string(whole));
  return v;
}

// Checks a dot-separated list in which empty entries are refused, so "1.0.0-" fails. With
// numeric_rule an all-digit entry may not start with 0: "1.0.0-01" fails, while "1.0.0-0a" and
// "1.0.0+01" pass.
void identifiers(std::string_view s, std::string_view whole, bool numeric_rule) {
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    bool bad = id.empty() || !all_of(id, is_ident) ||
               (numeric_rule && id.size() > 1 && id[0] == '0' && all_of(id, is_digit));
    if (bad) throw std::invalid_argument("invalid semantic version: " + std::string(whole));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
}

}  // namespace

SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Build metadata goes first because it may contain "-": "1.2.3+a-b" has build "a-b" and no
  // pre-release.
  size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    identifiers(v.build, text, false);
    core = core.substr(0, plus);
  }
  size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    identifiers(v.pre, text, true);
    core = core.substr(0, dash);
  }
  size_t d1 = core.find('.');
  // Without a first dot the second search is skipped, as npos + 1 would wrap to 0 and search from
  // the start.
  size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos)
    throw std::invalid_argument("invalid semantic version: " + std::string(text));
  v.major = numeric(core.substr(0, d1), text);
  v.minor = numeric(core.substr(d1 + 1, d2 - d1 - 1), text);
  v.patch = numeric(core.substr(d2 + 1), text);
  return v;
}

Url parse_url(std::string_view text) {
  auto fail = [&] { return std::invalid_argument("invalid URL: " + std::string(text)); };
  Url u;
  size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) throw fail();
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && (is_digit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) throw fail();
    // Setting bit 0x20 lowers letters and leaves digits, "+", "-" and "." as they are, since they
    // already have it.
    u.scheme.push_back(static_cast<char>(c | 0x20));
  }
  std::string_view rest = text.substr(colon + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) throw fail();
  // With no colon, pc is npos and the host is the whole authority.
  size_t pc = authority.rfind(':');
  std::string_view host = authority.substr(0, pc);
  if (pc != std::string_view::npos) {
    std::string_view port = authority.substr(pc + 1);
    // "host:" is accepted and leaves the port unset.
    if (!port.empty()) {
      unsigned v = 0;
      auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
      if (ec != std::errc() || p != port.data() + port.size() || v > 65535) throw fail();
      u.port = static_cast<uint16_t>(v);
    }
  }
  if (host.empty()) throw fail();
  for (char c : host) {
    if (c == ' ' || c == '<' || c == '>' || c == '\\' || c == '%' || static_cast<unsigned char>(c) < 0x21) throw fail();
    u.host.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c);
  }
  // The fragment is cut before the query, since it may hold a "?": "/a#b?c" has fragment "b?c" and
  // no query.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  u.path = rest.empty() ? "/" : std::string(rest);
  return u;
}

}  // namespace plat
