// Any page text scrapes without fault into sorted rows with distinct addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/q2servers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const auto rows = zarn::scrape_q2servers_page(page);
  for (size_t i = 1; i < rows.size(); ++i) {
    const int c = std::string_view(rows[i - 1].ip).compare(rows[i].ip);
    if (c > 0 || (c == 0 && rows[i - 1].port >= rows[i].port)) std::abort();
  }
  for (const auto& r : rows)
    if (r.ip.size() > page.size()) std::abort();
  (void)zarn::page_preview(page);
  return 0;
}
