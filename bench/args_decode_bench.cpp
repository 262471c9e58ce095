// The cost of decoding the start-up check's argument (20,011 paths, about 1.1 MB) through
// run_command, against a bare simdjson parse of the same text; and the server-list text
// reader against the same bare parse.
#include <malloc.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "commands.h"
#include "timing.h"

using zarn::bench::median_ms;

namespace {

}  // namespace

int main() {
  std::string args = R"({"files":[)";
  for (int i = 0; i < 20011; ++i) {
    if (i) args += ',';
    char row[96];
    std::snprintf(row, sizeof row, R"({"path":"zarn/textures/e%du%d/wall_%06d.wal"})", i % 4, i % 9, i);
    args += row;
  }
  args += "]}";

  // Two services: one takes owned records, the other views into the parsed text (the launcher's).
  zarn::CommandServices services, view_services;
  size_t seen = 0;
  services.check_files_existence = [&seen](const std::vector<zarn::FilePathCheck>& files) {
    seen += files.size();
    return std::vector<std::string>{};
  };
  view_services.check_paths_existence = [&seen](std::span<const std::string_view> paths) {
    seen += paths.size();
    return std::vector<std::string_view>{};
  };
  const auto payload = plat::Payload::from_json(args);

  // The launcher makes this call once, on fresh memory: time that first, then keep freed
  // memory in the process so that the repeated rounds measure the work, not the page faults.
  const double cold_parse = median_ms(1, [&] {
    simdjson::dom::parser p;
    simdjson::dom::element e;
    if (p.parse(payload.json).get(e)) std::abort();
  });
  const double cold = median_ms(1, [&] { zarn::run_command("check_files_existence", payload, view_services); });
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);

  const int rounds = 200;
  const double parse = median_ms(rounds, [&] {
    simdjson::dom::parser p;
    simdjson::dom::element e;
    if (p.parse(args.data(), args.size()).get(e)) std::abort();
  });
  const double decode = median_ms(rounds, [&] {
    auto out = zarn::run_command("check_files_existence", payload, services);
    if (out.kind != zarn::CommandOutcome::Kind::Resolved) std::abort();
  });
  const double decode_views = median_ms(rounds, [&] {
    auto out = zarn::run_command("check_files_existence", payload, view_services);
    if (out.kind != zarn::CommandOutcome::Kind::Resolved) std::abort();
  });
  std::printf("check_files_existence argument: %zu bytes, %d entries\n", args.size(), 20011);
  std::printf("  simdjson parse alone (baseline): %.3f ms\n", parse);
  std::printf("  run_command parse + decode:      %.3f ms  (%.2fx baseline)  to owned records\n", decode, decode / parse);
  std::printf("  run_command parse + decode:      %.3f ms  (%.2fx baseline)  to views\n", decode_views,
              decode_views / parse);
  std::printf("  first calls, on fresh memory: parse %.3f ms, run_command %.3f ms  (%.2fx)\n", cold_parse, cold,
              cold / cold_parse);

  std::string list = "[";
  for (int i = 0; i < 2000; ++i) {
    if (i) list += ",\n";
    list += R"({"ip":"10.0.)" + std::to_string(i / 250) + "." + std::to_string(i % 250) +
            R"(","port":27910,"name":"Servidor \"zarn\" )" + std::to_string(i) +
            R"(","map":"q2dm1","players":3,"max_players":16})";
  }
  list += "]";
  const double list_parse = median_ms(rounds, [&] {
    simdjson::dom::parser p;
    simdjson::dom::element e;
    if (p.parse(list.data(), list.size()).get(e)) std::abort();
  });
  const double list_read = median_ms(rounds, [&] {
    auto r = zarn::server_config_list_from_json(list);
    if (!r.ok() || r.value().size() != 2000) std::abort();
  });
  std::printf("server list text: %zu bytes, 2000 rows\n", list.size());
  std::printf("  simdjson parse alone (baseline): %.3f ms\n", list_parse);
  std::printf("  server_config_list_from_json:    %.3f ms  (%.2fx baseline)\n", list_read, list_read / list_parse);
  return seen == 0;
}
