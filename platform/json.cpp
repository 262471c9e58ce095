/*
 * Writes text as a JSON string and reads one back, for the command names and error texts that
 * cross the bridge. json_quote accepts any bytes and repairs bad UTF-8, whereas json_unquote
 * returns nothing on a syntax error. The argument JSON itself is not parsed here.
 */
#include "platform/json.h"

#include <cstdint>

#include "platform/utf8.h"

namespace plat {

std::string json_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // Each byte of an ill-formed sequence becomes one U+FFFD.
    if (const int n = utf8::step(s, i); n > 0) {
      // A well-formed sequence is copied whole, so non-ASCII text stays unescaped.
      out.append(s.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out += utf8::replacement;
      ++i;
    }
  }
  out.push_back('"');
  return out;
}

namespace {
bool hex4(std::string_view s, size_t at, uint32_t& v) {
  if (at + 4 > s.size()) return false;
  v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return true;
}
}  // namespace

std::optional<std::string> json_unquote(std::string_view s) {
  // The length test keeps a single quote mark from counting as both the opening and the closing
  // one.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The loop stays between the outer quotes, so a bare quote here would end the string early;
    // raw control characters are refused too.
    if (c == '"' || c < 0x20) return std::nullopt;
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A backslash right before the closing quote has nothing to escape.
    if (++i >= s.size() - 1) return std::nullopt;
    switch (s[i]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t cp;
        // The four digits can't run past the string's end, because the closing quote is not a hex
        // digit.
        if (!hex4(s, i + 1, cp)) return std::nullopt;
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
          uint32_t lo;
          if (hex4(s, i + 3, lo) && lo >= 0xDC00 && lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          }
        }
        // A lone surrogate becomes U+FFFD, as the page's own encoder would write it.
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
        utf8::append(out, cp);
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace plat
