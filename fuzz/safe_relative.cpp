// The download's path check: every accepted path, resolved name by name against a game
// folder, stays inside it, also after Windows drops trailing dots and spaces; and it holds
// nothing that Windows or Linux treat specially. Plain names are accepted.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "services/download.h"

namespace {

std::vector<std::string_view> names_of(std::string_view path) {
  std::vector<std::string_view> names;
  size_t from = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      names.push_back(path.substr(from, i - from));
      from = i + 1;
    }
  }
  return names;
}

// Depth below the base after each name; false as soon as it would go above the base.
bool stays_inside(const std::vector<std::string_view>& names) {
  long depth = 0;
  for (std::string_view n : names) {
    if (n.empty() || n == ".") continue;
    depth += n == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

std::string_view windows_trimmed(std::string_view n) {
  while (!n.empty() && (n.back() == '.' || n.back() == ' ') && n != "." && n != "..") n.remove_suffix(1);
  return n;
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool device_name(std::string_view n) {
  n = n.substr(0, n.find('.'));
  while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
  for (const char* d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (ieq(n, d)) return true;
  for (const char* stem : {"COM", "LPT"})
    for (const char* k : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
      if (ieq(n, std::string(stem) + k)) return true;
  return false;
}

bool special_byte(unsigned char c) { return c < 0x20 || std::string_view(":*?\"<>|").find(c) != std::string_view::npos; }

bool plain_name(std::string_view n) {
  if (n.empty() || n.front() == '.' || n.back() == '.' || n.find("..") != std::string_view::npos) return false;
  for (char c : n)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.'))
      return false;
  return !device_name(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto names = names_of(path);
  if (zarn::is_safe_relative(path)) {
    if (path.empty() || path[0] == '/' || path[0] == '\\') std::abort();
    for (unsigned char c : path)
      if (special_byte(c)) std::abort();
    if (!stays_inside(names)) std::abort();
    std::vector<std::string_view> trimmed;
    for (auto n : names) {
      if (device_name(n)) std::abort();
      trimmed.push_back(windows_trimmed(n));
    }
    if (!stays_inside(trimmed)) std::abort();
    // Nothing may climb and come back either: the folders on the way might be links.
    for (auto n : trimmed)
      if (n == "..") std::abort();
  } else {
    bool plain = !path.empty();
    for (size_t i = 0; plain && i < names.size(); ++i) plain = plain_name(names[i]) && path.find('\\') == std::string_view::npos;
    if (plain) std::abort();
  }
  return 0;
}
