#include "services/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/utf8.h"

namespace zarn::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// True for bytes that need more than a plain copy.
constexpr bool needs_care(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// End of the run of plain bytes from i, eight at a time: paths are long plain runs. The word
// test may flag a plain byte after one that needs care, never miss one; bytes decide the end.
size_t plain_run_end(std::string_view s, size_t i) {
  constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  const auto zero_byte = [](uint64_t v) { return (v - ones) & ~v; };
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    const uint64_t flagged =
        ((x - ones * 0x20) & ~x) | zero_byte(x ^ (ones * '"')) | zero_byte(x ^ (ones * '\\')) | x;
    if (flagged & highs) break;
  }
  while (i < s.size() && !needs_care(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const size_t run = plain_run_end(s, i);
    out.append(s.data() + i, run - i);
    i = run;
    if (i == n) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const int len = plat::utf8::step(s, i);
      if (len < 0) {
        out.append(plat::utf8::replacement);
        i += static_cast<size_t>(-len);
      } else {
        out.append(s.data() + i, static_cast<size_t>(len));
        i += static_cast<size_t>(len);
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++i;
  }
  out.push_back('"');
}

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_string(out, s);
  return out;
}

void append_uint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_int(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string shortest_double(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
  // The shortest digits that read back, as "d.ddde±x"; then written out positionally.
  char buf[48];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string out;
  std::string_view mant = sci.substr(0, e);
  if (mant.front() == '-') {
    out.push_back('-');
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  const int n = static_cast<int>(digits.size());
  if (exp < 0) {
    out.append("0.").append(static_cast<size_t>(-exp - 1), '0').append(digits);
  } else if (exp + 1 >= n) {
    out.append(digits).append(static_cast<size_t>(exp + 1 - n), '0').append(".0");
  } else {
    out.append(digits, 0, static_cast<size_t>(exp + 1)).append(".").append(digits, static_cast<size_t>(exp + 1));
  }
  return out;
}

}  // namespace zarn::json
