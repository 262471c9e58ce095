// Any page text scrapes without fault into rows sorted by address, each address once, and
// each the first row of that address in page order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>
#include <utility>

#include "services/q2servers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const auto rows = zarn::scrape_q2servers_page(page);
  for (size_t i = 1; i < rows.size(); ++i) {
    const int c = std::string_view(rows[i - 1].ip).compare(rows[i].ip);
    if (c > 0 || (c == 0 && rows[i - 1].port >= rows[i].port)) std::abort();
  }
  std::map<std::pair<std::string, uint16_t>, zarn::ServerConfig> first;
  for (const auto& r : zarn::scan_q2servers_rows(page)) first.try_emplace({r.ip, r.port}, r);
  if (first.size() != rows.size()) std::abort();
  for (const auto& r : rows)
    if (!(first.at({r.ip, r.port}) == r)) std::abort();
  (void)zarn::page_preview(page);
  return 0;
}
