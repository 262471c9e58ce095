// check_files_existence's argument text decoded twice, once into owned records and once
// into views of the parsed text: the two outcomes must be byte for byte the same, and the
// outcome that the per-item reader gives entry by entry: the first failing entry's
// rejection, or the paths the service chose, in order.
#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "commands.h"
#include "fuzz/args_model.h"
#include "services/json_write.h"
#include "services/records.h"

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

  simdjson::dom::parser own;
  simdjson::dom::element root;
  if (own.parse(text).get(root)) return 0;
  const auto files = zarn::fuzz::member(root, "files");
  if (!files || files->type() != simdjson::dom::element_type::ARRAY) return 0;
  std::string want = "[";
  size_t i = 0;
  for (simdjson::dom::element e : zarn::fuzz::array_of(*files)) {
    const auto r = zarn::file_path_check_from_value(e);
    if (!r.ok()) {
      if (v.kind != zarn::CommandOutcome::Kind::Rejected ||
          v.json != zarn::json::quoted("invalid args `files` for command `check_files_existence`: " + r.error()))
        std::abort();
      return 0;
    }
    if (i++ % 2 == 0) {
      if (want.size() > 1) want.push_back(',');
      zarn::json::append_string(want, r.value().path);
    }
  }
  if (v.kind != zarn::CommandOutcome::Kind::Resolved || v.json != want + "]") std::abort();
  return 0;
}
