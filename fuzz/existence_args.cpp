// check_files_existence's argument text decoded twice, once into owned records and once
// into views of the parsed text: the two outcomes must be byte for byte the same, and a
// resolved answer a JSON array of the paths the service chose, in order.
#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both services keep the entries at even places, so that the answer is not the input.
  static const zarn::CommandServices owned = [] {
    zarn::CommandServices s;
    s.check_files_existence = [](const std::vector<zarn::FilePathCheck>& files) {
      std::vector<std::string> out;
      for (size_t i = 0; i < files.size(); i += 2) out.push_back(files[i].path);
      return out;
    };
    return s;
  }();
  static const zarn::CommandServices viewed = [] {
    zarn::CommandServices s;
    s.check_paths_existence = [](std::span<const std::string_view> paths) {
      std::vector<std::string_view> out;
      for (size_t i = 0; i < paths.size(); i += 2) out.push_back(paths[i]);
      return out;
    };
    return s;
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto o = zarn::run_command("check_files_existence", plat::Payload::from_json(text), owned);
  const auto v = zarn::run_command("check_files_existence", plat::Payload::from_json(text), viewed);
  if (o.kind != v.kind || o.json != v.json) std::abort();

  simdjson::dom::parser parser;
  simdjson::dom::element answer;
  if (parser.parse(v.json).get(answer)) std::abort();
  if (v.kind == zarn::CommandOutcome::Kind::Resolved && answer.type() != simdjson::dom::element_type::ARRAY)
    std::abort();
  return 0;
}
