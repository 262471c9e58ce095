// Argument decoding and answer writing of every command, with services that record and echo
// their arguments (nothing touches the disk or the network). The first byte picks the
// command (its low three bits) and whether the call carries a bytes payload (bit 3); the
// rest is the argument text. What each command gets, or the rejection, must be what the
// reference decoding (args_model.h) gives, and the answer the JSON of what the service gave.
#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "fuzz/args_model.h"

namespace {

using zarn::fuzz::Values;

Values g_seen;
bool g_ran = false;

void saw(Values v) {
  g_ran = true;
  g_seen = std::move(v);
}

zarn::CommandServices recording_services() {
  zarn::CommandServices s;
  s.file_exists = [](const std::string& p) {
    saw({p});
    return p.size() % 2 == 0;
  };
  s.query_server = [](const std::string& ip, std::optional<uint16_t> port) -> zarn::Result<zarn::ServerStatus> {
    saw({ip, port ? std::optional<std::string>(std::to_string(*port)) : std::nullopt});
    if (!port) return zarn::Result<zarn::ServerStatus>::fail(ip);
    return zarn::ServerStatus{ip, ip, *port, *port, 0, {ip, ip}};
  };
  s.download_file = [](const std::string& url, const std::string& path) -> zarn::Result<std::string> {
    saw({url, path});
    return url + "|" + path;
  };
  s.fetch_q2servers = []() -> zarn::Result<std::vector<zarn::ServerConfig>> {
    saw({});
    return std::vector<zarn::ServerConfig>{};
  };
  s.verify_file_hash = [](const std::string& p, const std::string& h) {
    saw({p, h});
    return p == h;
  };
  s.verify_file_list = [](const std::vector<zarn::FileCheck>& files) {
    Values v;
    std::vector<std::string> out;
    for (const auto& f : files) {
      v.push_back(f.path);
      v.push_back(f.hash);
      out.push_back(f.hash.value_or(f.path));
    }
    saw(std::move(v));
    return out;
  };
  s.fetch_server_list = [](const std::string& url) -> zarn::Result<std::vector<zarn::ServerConfig>> {
    saw({url});
    return std::vector<zarn::ServerConfig>{{url, 1, url, std::nullopt, 2u, std::nullopt}};
  };
  s.check_files_existence = [](const std::vector<zarn::FilePathCheck>& files) {
    Values v;
    std::vector<std::string> out;
    for (const auto& f : files) v.push_back(f.path);
    for (size_t i = 0; i < files.size(); i += 2) out.push_back(files[i].path);
    saw(std::move(v));
    return out;
  };
  return s;
}

std::string text_of(simdjson::dom::element e) {
  std::string_view s;
  if (e.get_string().get(s)) std::abort();
  return std::string(s);
}

// The answer the echoing services give for these arguments, checked against the JSON sent.
void check_answer(std::string_view command, const Values& v, simdjson::dom::element a) {
  using T = simdjson::dom::element_type;
  if (command == "file_exists" || command == "verify_file_hash") {
    const bool want = command == "file_exists" ? v[0]->size() % 2 == 0 : *v[0] == *v[1];
    if (a.type() != T::BOOL || a.get_bool().value_unsafe() != want) std::abort();
  } else if (command == "download_file") {
    if (text_of(a) != *v[0] + "|" + *v[1]) std::abort();
  } else if (command == "query_server") {
    if (text_of(a["name"].value_unsafe()) != *v[0] || a["players"].get_uint64().value_unsafe() != std::stoul(*v[1]))
      std::abort();
  } else if (command == "fetch_server_list") {
    if (text_of(a.at(0)["ip"].value_unsafe()) != *v[0]) std::abort();
  } else if (command == "fetch_q2servers") {
    if (a.get_array().value_unsafe().size() != 0) std::abort();
  } else {
    // The lists: hash or path of each entry, or every other path.
    std::vector<std::string> want;
    if (command == "verify_file_list")
      for (size_t i = 0; i < v.size(); i += 2) want.push_back(v[i + 1].value_or(*v[i]));
    else
      for (size_t i = 0; i < v.size(); i += 2) want.push_back(*v[i]);
    std::vector<std::string> got;
    const simdjson::dom::array list = a.get_array().value_unsafe();
    for (simdjson::dom::element e : list) got.push_back(text_of(e));
    if (got != want) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zarn::CommandServices services = recording_services();
  if (size == 0) return 0;
  const auto& entry = zarn::command_table[data[0] % zarn::command_table.size()];
  const bool bytes = data[0] & 8;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto payload = bytes ? plat::Payload::from_bytes(std::vector<uint8_t>(text.begin(), text.end()))
                             : plat::Payload::from_json(text);
  g_ran = false;
  const zarn::CommandOutcome out = zarn::run_command(entry.name, payload, services);
  if (out.kind == zarn::CommandOutcome::Kind::NotFound) std::abort();

  simdjson::dom::parser parser;
  simdjson::dom::element answer;
  if (parser.parse(out.json).get(answer)) std::abort();

  const std::span<const std::string_view> keys(entry.keys.data(), entry.key_count);
  const zarn::fuzz::Decoded want = zarn::fuzz::decode(entry.name, keys, text, bytes);
  switch (want.kind) {
    case zarn::fuzz::Decoded::Kind::Unknown:
      if (out.kind == zarn::CommandOutcome::Kind::Rejected && !g_ran && text_of(answer).rfind("invalid args `", 0) != 0)
        std::abort();
      break;
    case zarn::fuzz::Decoded::Kind::Rejected:
      if (g_ran || out.kind != zarn::CommandOutcome::Kind::Rejected || text_of(answer) != want.reject) std::abort();
      break;
    case zarn::fuzz::Decoded::Kind::Run:
      if (!g_ran || g_seen != want.values) std::abort();
      if (entry.name == "query_server" && !want.values[1]) {
        // The echo rejects a call without a port with the ip itself.
        if (out.kind != zarn::CommandOutcome::Kind::Rejected || text_of(answer) != *want.values[0]) std::abort();
      } else {
        if (out.kind != zarn::CommandOutcome::Kind::Resolved) std::abort();
        check_answer(entry.name, want.values, answer);
      }
  }
  return 0;
}
