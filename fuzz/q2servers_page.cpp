// Any page text scrapes without fault into rows sorted by address, each address once, and
// each the first row of that address in page order. On page text as the HTTP client gives
// it (valid UTF-8), the rows are those of a plain reference reading of the rules: rows split
// at "<tr", cells at "<td", the address after "quake2://", the name, map and counts cells.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/text_model.h"
#include "platform/utf8.h"
#include "services/q2servers.h"

namespace {

using zarn::ServerConfig;
using zarn::fuzz::code_points;
using zarn::fuzz::number;
using zarn::fuzz::trim;
constexpr size_t npos = std::string_view::npos;

// Gives one part more than there are hits, so never an empty list. Part 0 is what precedes the
// first hit, which makes parts[1] the first cell of a row. The parts are views into s.
std::vector<std::string_view> split(std::string_view s, std::string_view at) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (size_t hit = s.find(at); hit != npos; hit = s.find(at, from)) {
    out.push_back(s.substr(from, hit - from));
    from = hit + at.size();
  }
  out.push_back(s.substr(from));
  return out;
}

// Text from the first ">" to the next "<", trimmed: ` class="n"> 3/16 </td>` gives "3/16". An
// empty cell gives an empty string, while a missing bracket gives none.
std::optional<std::string> cell(std::string_view part) {
  const size_t gt = part.find('>');
  if (gt == npos) return std::nullopt;
  const size_t lt = part.find('<', gt + 1);
  if (lt == npos) return std::nullopt;
  return std::string(trim(part.substr(gt + 1, lt - gt - 1)));
}

// One pass that does not rescan what it wrote. The search text must not be empty, or the loop
// would not advance.
std::string replace_all(const std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  for (size_t i = 0; i < s.size();)
    if (std::string_view(s).substr(i, from.size()) == from) {
      out.append(to);
      i += from.size();
    } else {
      out.push_back(s[i++]);
    }
  return out;
}

std::vector<ServerConfig> reference_rows(std::string_view page) {
  std::vector<ServerConfig> rows;
  for (std::string_view row : split(page, "<tr")) {
    const size_t link = row.find("quake2://");
    if (link == npos) continue;
    std::string_view addr = row.substr(link + 9);
    // Without a closing quote the address runs on to the end of the row.
    if (const size_t q = addr.find('"'); q != npos) addr = addr.substr(0, q);
    const size_t colon = addr.find(':');
    if (colon == npos) continue;
    ServerConfig c;
    c.ip = std::string(addr.substr(0, colon));
    // An empty, non-numeric or too large port falls back to 27910 and the row is kept; "99999"
    // does so, being over 65535.
    c.port = static_cast<uint16_t>(number(addr.substr(colon + 1), 65535).value_or(27910));
    const auto parts = split(row, "<td");
    // With fewer than two cells the row still counts, but carries only its address.
    if (parts.size() >= 3) {
      const std::string_view p2 = parts[2];
      if (const size_t a = p2.find("<a "); a != npos) {
        const size_t gt = p2.find('>', a);
        const size_t end = gt == npos ? npos : p2.find("</a", gt + 1);
        // The name runs to "</a", so inner tags stay in it. An unclosed link leaves the name none,
        // without falling back to cell().
        if (end != npos) c.name = std::string(trim(p2.substr(gt + 1, end - gt - 1)));
      } else {
        c.name = cell(p2);
      }
      size_t l = 0;
      while (parts[l].find("quake2://") == npos) ++l;
      if (l > 0) {
        if (l + 2 < parts.size()) c.map = cell(parts[l + 2]);
        const auto counts = l + 3 < parts.size() ? cell(parts[l + 3]) : std::nullopt;
        // Each side is read on its own: "3 / 16" gives 3 and 16, "x/16" gives none and 16. Without
        // a slash both stay none.
        if (counts && counts->find('/') != npos) {
          const size_t slash = counts->find('/');
          const auto count = [](std::string_view t) -> std::optional<uint32_t> {
            const auto v = number(trim(t), UINT32_MAX);
            return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
          };
          c.players = count(std::string_view(*counts).substr(0, slash));
          c.max_players = count(std::string_view(*counts).substr(slash + 1));
        }
      }
      // The passes run in this order over the whole name, so "&amp;lt;" becomes "&lt;" and then
      // "<", whereas "&amp;nbsp;" ends as "&nbsp;" because that pass is already over.
      if (c.name)
        for (auto [from, to] : {std::pair<const char*, const char*>{"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"},
                                {"&gt;", ">"}, {"&#039;", "'"}, {"&quot;", "\""}})
          c.name = replace_all(*c.name, from, to);
    }
    rows.push_back(std::move(c));
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const auto rows = zarn::scrape_q2servers_page(page);
  for (size_t i = 1; i < rows.size(); ++i) {
    const int c = std::string_view(rows[i - 1].ip).compare(rows[i].ip);
    if (c > 0 || (c == 0 && rows[i - 1].port >= rows[i].port)) std::abort();
  }
  std::map<std::pair<std::string, uint16_t>, zarn::ServerConfig> first;
  // try_emplace keeps the row already present, so the map holds the first row of each address.
  for (const auto& r : zarn::scan_q2servers_rows(page)) first.try_emplace({r.ip, r.port}, r);
  if (first.size() != rows.size()) std::abort();
  for (const auto& r : rows)
    if (!(first.at({r.ip, r.port}) == r)) std::abort();
  (void)zarn::page_preview(page);

  // The reference needs this decoded text, since trim() and code_points() assume valid UTF-8.
  const std::string text = plat::utf8::lossy(page);
  auto want = reference_rows(text);
  if (zarn::scan_q2servers_rows(text) != want) std::abort();
  // The sort must be stable: unique() below keeps the first of each run, which has to be the
  // earliest row on the page.
  std::stable_sort(want.begin(), want.end(), [](const ServerConfig& a, const ServerConfig& b) {
    return a.ip != b.ip ? a.ip < b.ip : a.port < b.port;
  });
  want.erase(std::unique(want.begin(), want.end(),
                         [](const ServerConfig& a, const ServerConfig& b) { return a.ip == b.ip && a.port == b.port; }),
             want.end());
  if (zarn::scrape_q2servers_page(text) != want) std::abort();
  // The preview: whole characters only, as many as fit in 500 bytes.
  size_t fit = 0;
  // With 499 ASCII bytes followed by a two-byte character, the end would be 501, so fit stays at
  // 499.
  for (const auto& [at, cp] : code_points(text)) {
    const size_t end = at + plat::utf8::step(text, at);
    if (end > 500) break;
    fit = end;
  }
  if (zarn::page_preview(text) != std::string_view(text).substr(0, text.size() <= 500 ? text.size() : fit)) std::abort();
  return 0;
}
