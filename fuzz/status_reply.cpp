// Any datagram must parse into a status whose texts are valid UTF-8, the same as its
// decoded text parses into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/query_server.h"
#include "platform/utf8.h"

namespace {
bool valid_utf8(std::string_view s) { return plat::utf8::lossy(s) == s; }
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
  return 0;
}
