#pragma once
// Plain reference readings of valid UTF-8 text for the fuzz models: code points, Unicode
// white space, trimming and unsigned decimal numbers.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::fuzz {

inline bool white(char32_t c) {
  static constexpr char32_t list[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return std::find(std::begin(list), std::end(list), c) != std::end(list);
}

// Code points of valid UTF-8, each with its byte offset.
inline std::vector<std::pair<size_t, char32_t>> code_points(std::string_view s) {
  std::vector<std::pair<size_t, char32_t>> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.emplace_back(i, c);
    i += n;
  }
  return out;
}

inline std::string_view trim(std::string_view s) {
  const auto cps = code_points(s);
  size_t a = 0, b = cps.size();
  while (a < b && white(cps[a].second)) ++a;
  while (b > a && white(cps[b - 1].second)) --b;
  const size_t from = a < cps.size() ? cps[a].first : s.size(), to = b < cps.size() ? cps[b].first : s.size();
  return s.substr(from, to - from);
}

// Optional "+", then one or more digits, at most max.
inline std::optional<uint64_t> number(std::string_view s, uint64_t max) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v) || v > max)
      return std::nullopt;
  }
  return v;
}

}  // namespace zarn::fuzz
