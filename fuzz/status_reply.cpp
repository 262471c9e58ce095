// Any datagram must parse into a status whose texts are valid UTF-8, the same as its
// decoded text parses into, and the same as a plain reference reading of the rules gives:
// the datagram decoded first, then split into lines, trimmed, and read as info, "print" or
// player lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/text_model.h"
#include "platform/utf8.h"
#include "services/query_server.h"

namespace {

bool valid_utf8(std::string_view s) { return plat::utf8::lossy(s) == s; }

zarn::ServerStatus reference(std::string_view bytes) {
  zarn::ServerStatus st{"Unknown Server", "Unknown", 0, 0, 0, {}};
  const std::string text = plat::utf8::lossy(bytes);
  std::string_view rest = text;
  for (bool more = true; more;) {
    const size_t nl = rest.find('\n');
    more = nl != std::string_view::npos;
    const std::string_view line = zarn::fuzz::trim(rest.substr(0, nl));
    rest = more ? rest.substr(nl + 1) : std::string_view();
    if (line.empty()) continue;
    if (line[0] == '\\') {
      std::vector<std::string_view> parts;
      for (size_t from = 0;;) {
        const size_t bs = line.find('\\', from);
        parts.push_back(line.substr(from, bs == std::string_view::npos ? bs : bs - from));
        if (bs == std::string_view::npos) break;
        from = bs + 1;
      }
      for (size_t k = 1; k + 1 < parts.size(); k += 2) {
        if (parts[k] == "hostname") st.name = parts[k + 1];
        else if (parts[k] == "mapname") st.map = parts[k + 1];
        else if (parts[k] == "maxclients") st.max_players = zarn::fuzz::number(parts[k + 1], UINT64_MAX).value_or(0);
      }
      continue;
    }
    if (line.substr(0, 5) == "print") continue;
    const size_t s = line.find('"'), e = line.rfind('"');
    if (s != std::string_view::npos && e > s) st.players_list.emplace_back(line.substr(s + 1, e - s - 1));
  }
  st.players = st.players_list.size();
  return st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const zarn::ServerStatus st = zarn::parse_status_reply(bytes);
  if (st.players != st.players_list.size() || st.ping != 0) std::abort();
  if (!valid_utf8(st.name) || !valid_utf8(st.map)) std::abort();
  for (const auto& p : st.players_list)
    if (!valid_utf8(p)) std::abort();
  // Reading the raw bytes must match reading the decoded text.
  if (!(zarn::parse_status_text(plat::utf8::lossy(bytes)) == st)) std::abort();
  if (!(reference(bytes) == st)) std::abort();
  return 0;
}
