// The server-list text reader: any input either reads, and then writes back to a text
// that reads to the same rows, or fails with one error whose position lies in the input;
// and the outcome is the one that simdjson's reading of the same text and the record rules
// give (list_model.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/list_model.h"
#include "services/records.h"

namespace {

void check_position(std::string_view text, const std::string& error) {
  const size_t at = error.rfind(" at line ");
  if (at == std::string::npos) std::abort();
  size_t line = 0, column = 0;
  if (std::sscanf(error.c_str() + at, " at line %zu column %zu", &line, &column) != 2) std::abort();
  // The line must exist and the column must not run past its end.
  size_t start = 0;
  for (size_t l = 1; l < line; ++l) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) std::abort();
    ++start;
  }
  size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  if (line == 0 || column > end - start + 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = zarn::server_config_list_from_json(text);
  zarn::fuzz::check(zarn::fuzz::expect(text, true), list);
  if (list.ok()) {
    std::string out;
    zarn::server_config_list_to_json(out, list.value());
    auto again = zarn::server_config_list_from_json(out);
    if (!again.ok() || !(again.value() == list.value())) std::abort();
  } else {
    check_position(text, list.error());
  }
  auto one = zarn::server_config_from_json(text);
  zarn::fuzz::check(zarn::fuzz::expect(text, false), one);
  if (one.ok()) {
    std::string out;
    zarn::server_config_to_json(out, one.value());
    auto again = zarn::server_config_from_json(out);
    if (!again.ok() || !(again.value() == one.value())) std::abort();
  } else {
    check_position(text, one.error());
  }
  return 0;
}
