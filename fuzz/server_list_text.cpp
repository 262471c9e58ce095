// The JSON server list's mending and reading: the cleaned text must be what the nine
// replacements give, applied one by one by a plain reference scan, and the cleaned text must
// read as simdjson and the record rules read it (list_model.h).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/list_model.h"
#include "services/server_list.h"

namespace {

// Left to right without overlap, one byte at a time.
std::string replaced(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.substr(i, from.size()) == from) {
      out.append(to);
      i += from.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

std::string reference_clean(std::string s) {
  for (const char* ws : {"", " ", "\n", "\r\n", "\t"}) s = replaced(s, std::string(",") + ws + "]", "]");
  for (const char* ws : {"", " ", "\n", "\r\n"}) s = replaced(s, std::string(",") + ws + "}", "}");
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = zarn::clean_server_list_text(text);
  if (cleaned != reference_clean(text)) std::abort();
  zarn::fuzz::check(zarn::fuzz::expect(cleaned, true), zarn::server_config_list_from_json(cleaned));
  return 0;
}
