// Argument decoding and answer writing of every command, with services that only echo
// their arguments (nothing touches the disk or the network). The first byte picks the
// command, the rest is the argument text. Every answer must be valid JSON, and a
// rejection a JSON string that names the command.
#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands.h"

namespace {

zarn::CommandServices echo_services() {
  zarn::CommandServices s;
  s.file_exists = [](const std::string& p) { return p.size() % 2 == 0; };
  s.query_server = [](const std::string& ip, std::optional<uint16_t> port) -> zarn::Result<zarn::ServerStatus> {
    if (!port) return zarn::Result<zarn::ServerStatus>::fail(ip);
    return zarn::ServerStatus{ip, ip, *port, *port, 0, {ip, ip}};
  };
  s.download_file = [](const std::string& url, const std::string& path) -> zarn::Result<std::string> {
    return url + path;
  };
  s.fetch_q2servers = []() -> zarn::Result<std::vector<zarn::ServerConfig>> { return std::vector<zarn::ServerConfig>{}; };
  s.verify_file_hash = [](const std::string& p, const std::string& h) { return p == h; };
  s.verify_file_list = [](const std::vector<zarn::FileCheck>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.hash.value_or(f.path));
    return out;
  };
  s.fetch_server_list = [](const std::string& url) -> zarn::Result<std::vector<zarn::ServerConfig>> {
    return std::vector<zarn::ServerConfig>{{url, 1, url, std::nullopt, 2u, std::nullopt}};
  };
  s.check_files_existence = [](const std::vector<zarn::FilePathCheck>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
  };
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zarn::CommandServices services = echo_services();
  if (size == 0) return 0;
  const auto& entry = zarn::command_table[data[0] % zarn::command_table.size()];
  const auto payload = plat::Payload::from_json(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  const zarn::CommandOutcome out = zarn::run_command(entry.name, payload, services);
  if (out.kind == zarn::CommandOutcome::Kind::NotFound) std::abort();

  simdjson::dom::parser parser;
  simdjson::dom::element answer;
  if (parser.parse(out.json).get(answer)) std::abort();
  if (out.kind == zarn::CommandOutcome::Kind::Rejected) {
    std::string_view text;
    if (answer.get_string().get(text)) std::abort();
    // query_server's echo rejects with the ip itself; every other rejection is the decoder's.
    if (entry.name != "query_server" && text.rfind("invalid args `", 0) != 0) std::abort();
  }
  return 0;
}
