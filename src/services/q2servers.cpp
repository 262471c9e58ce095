/*
 * Downloads an HTML page of game servers and turns its table rows into ServerConfig records,
 * sorted by address without repeats. scan_q2servers_rows cuts the page at row tags and hands each
 * stretch to read_row; sorting must follow before repeats are dropped, because that step compares
 * neighbours. Parsing works on views into the page, which has to outlive the scan, while the
 * records own their text. Transport and status failures come back as a failed Result, but a page
 * without usable rows is a success with an empty list.
 */
#include "services/q2servers.h"

#include <algorithm>
#include <cstring>

#include "build_settings.h"
#include "services/diag.h"
#include "services/http_client.h"
#include "services/query_server.h"

namespace zarn {
namespace {

constexpr size_t npos = std::string_view::npos;

// Works in one pass from left to right and does not search inserted text again. from must not be
// empty, since an empty match would be found at the same place for ever.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  size_t at = s.find(from);
  if (at == npos) return s;
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (at != npos) {
    out.append(s, pos, at - pos);
    out.append(to);
    pos = at + from.size();
    at = s.find(from, pos);
  }
  out.append(s, pos);
  return out;
}

std::optional<uint32_t> read_count(std::string_view s) {
  const auto v = text::parse_unsigned(text::trim_unicode_space(s), UINT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

// Reads a row, given the positions (in the row) of each "<td" in it, and appends it to rows.
void read_row(std::string_view row, const std::vector<size_t>& tds, std::vector<ServerConfig>& rows) {
  const size_t link = row.find("quake2://");
  if (link == npos) return;
  std::string_view addr = row.substr(link + 9);
  addr = addr.substr(0, addr.find('"'));
  const size_t colon = addr.find(':');
  if (colon == npos) return;

  // A row counts from here on: the checks further down only leave details unset. A row without a
  // link or colon has already returned and adds nothing.
  ServerConfig& cfg = rows.emplace_back();
  cfg.ip.assign(addr.substr(0, colon));
  // Text that is not a number up to 65535, such as "70000", selects the default port instead of
  // losing the row.
  const auto port = text::parse_unsigned(addr.substr(colon + 1), 65535);
  cfg.port = port ? static_cast<uint16_t>(*port) : default_server_port;

  // Part 0 is the text before the first "<td", part k the text after the k-th up to the next.
  const size_t n_parts = tds.size() + 1;
  if (n_parts < 3) return;
  const auto part = [&](size_t k) {
    const size_t from = k == 0 ? 0 : tds[k - 1] + 3;
    const size_t to = k < tds.size() ? tds[k] : row.size();
    return row.substr(from, to - from);
  };
  // L, the part holding the link: "quake2://" holds no "<", so it never straddles a "<td",
  // and L is the number of cells opened before it.
  const size_t l = static_cast<size_t>(std::lower_bound(tds.begin(), tds.end(), link) - tds.begin());

  const std::string_view name_part = part(2);
  if (const size_t a = name_part.find("<a "); a != npos) {
    // Takes the text between the end of the opening anchor tag and "</a". If either is absent the
    // name stays unset; the plain cell text is tried only when there is no anchor.
    const size_t gt = name_part.find('>', a);
    const size_t end = gt == npos ? npos : name_part.find("</a", gt + 1);
    if (end != npos) cfg.name.emplace(text::trim_unicode_space(name_part.substr(gt + 1, end - gt - 1)));
  } else if (const auto t = cell_text(name_part)) {
    cfg.name.emplace(*t);
  }

  // Map and player cells are found relative to the link, two and three cells on. With l at 0 the
  // link precedes the cells, so those offsets would mean nothing.
  if (l > 0) {
    if (l + 2 < n_parts)
      if (const auto m = cell_text(part(l + 2))) cfg.map.emplace(*m);
    if (l + 3 < n_parts) {
      const auto t = cell_text(part(l + 3));
      if (t && t->find('/') != npos) {
        const size_t slash = t->find('/');
        // "12/32" gives 12 and 32. The halves are parsed separately, so one unreadable half leaves
        // the other in place.
        cfg.players = read_count(t->substr(0, slash));
        cfg.max_players = read_count(t->substr(slash + 1));
      }
    }
  }
  // Decoding follows trimming, so a space that comes from "&nbsp;" at either end is kept.
  if (cfg.name) cfg.name = decode_name_entities(std::move(*cfg.name));
}

// The sort is stable, so among rows with one address the one that came first on the page survives,
// with its details.
void sort_and_drop_repeats(std::vector<ServerConfig>& rows) {
  sort_servers_by_address(rows);
  const auto same = [](const ServerConfig& a, const ServerConfig& b) { return a.ip == b.ip && a.port == b.port; };
  rows.erase(std::unique(rows.begin(), rows.end(), same), rows.end());
}

}  // namespace

std::string server_list_page_url() { return std::string(build::server_list_origin) + server_list_page_path; }

// An empty cell gives an empty text, not none. The view points into part.
std::optional<std::string_view> cell_text(std::string_view part) {
  const size_t gt = part.find('>');
  if (gt == npos) return std::nullopt;
  const size_t lt = part.find('<', gt + 1);
  if (lt == npos) return std::nullopt;
  return text::trim_unicode_space(part.substr(gt + 1, lt - gt - 1));
}

// The order affects the result: "&amp;lt;" becomes "&lt;" in the second step and "<" in the third,
// whereas "&amp;nbsp;" ends as "&nbsp;" because that step has passed.
std::string decode_name_entities(std::string name) {
  if (name.find('&') == npos) return name;
  name = replace_all(std::move(name), "&nbsp;", " ");
  name = replace_all(std::move(name), "&amp;", "&");
  name = replace_all(std::move(name), "&lt;", "<");
  name = replace_all(std::move(name), "&gt;", ">");
  name = replace_all(std::move(name), "&#039;", "'");
  name = replace_all(std::move(name), "&quot;", "\"");
  return name;
}

void sort_servers_by_address(std::vector<ServerConfig>& rows) {
  // Sorts compact keys and moves each row once at the end. The key's first eight bytes of
  // ip, big-endian and zero-padded, order like the bytes themselves; equal prefixes fall
  // back to the whole text.
  struct Key {
    uint64_t prefix;
    // Points into the row's own string, so no row may move until the sort has finished.
    std::string_view ip;
    uint16_t port;
    uint32_t index;
  };
  std::vector<Key> keys(rows.size());
  for (uint32_t i = 0; i < keys.size(); ++i) {
    const std::string& ip = rows[i].ip;
    uint64_t prefix = 0;
    for (size_t k = 0; k < 8; ++k)
      prefix = (prefix << 8) | (k < ip.size() ? static_cast<unsigned char>(ip[k]) : 0u);
    keys[i] = {prefix, ip, rows[i].port, i};
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    // string_view compares as unsigned bytes (char_traits<char>::compare is memcmp).
    const int c = a.ip.compare(b.ip);
    return c != 0 ? c < 0 : a.port < b.port;
  });
  std::vector<ServerConfig> sorted;
  sorted.reserve(rows.size());
  for (const Key& k : keys) sorted.push_back(std::move(rows[k.index]));
  rows = std::move(sorted);
}

std::vector<ServerConfig> scan_q2servers_rows(std::string_view page) {
  // One walk over the "<" of the page finds both the row starts ("<tr") and the cells
  // ("<td") of the current row; the two never overlap, since "<" opens each of them.
  std::vector<ServerConfig> rows;
  std::vector<size_t> tds;
  size_t row_start = 0;
  const char* const base = page.data();
  for (size_t pos = 0;;) {
    const void* hit = pos < page.size() ? std::memchr(base + pos, '<', page.size() - pos) : nullptr;
    if (!hit) break;
    const size_t lt = static_cast<size_t>(static_cast<const char*>(hit) - base);
    if (lt + 2 < page.size() && page[lt + 1] == 't') {
      if (page[lt + 2] == 'r') {
        read_row(page.substr(row_start, lt - row_start), tds, rows);
        tds.clear();
        row_start = lt + 3;
        pos = lt + 3;
        continue;
      }
      if (page[lt + 2] == 'd') {
        // Kept relative to row_start, as read_row sees only the row.
        tds.push_back(lt - row_start);
        pos = lt + 3;
        continue;
      }
    }
    pos = lt + 1;
  }
  // The last row has no "<tr" after it to trigger the read.
  read_row(page.substr(row_start), tds, rows);
  return rows;
}

std::vector<ServerConfig> scrape_q2servers_page(std::string_view page) {
  std::vector<ServerConfig> rows = scan_q2servers_rows(page);
  sort_and_drop_repeats(rows);
  return rows;
}

std::string_view page_preview(std::string_view page) {
  if (page.size() <= 500) return page;
  // page[500] is the first byte left out. If a two-byte character occupies 499 and 500, end moves
  // back to 499 and the character is dropped whole.
  size_t end = 500;
  while (end > 0 && (static_cast<unsigned char>(page[end]) & 0xC0) == 0x80) --end;
  return page.substr(0, end);
}

Result<std::vector<ServerConfig>> fetch_q2servers() { return fetch_q2servers_from(server_list_page_url()); }

Result<std::vector<ServerConfig>> fetch_q2servers_from(const std::string& url) {
  using R = Result<std::vector<ServerConfig>>;
  diag::line("Fetching Q2Servers from: " + url);
  http::Client client(browser_user_agent);
  auto head = client.get(url);
  if (!head.ok()) return R::fail(head.error());
  http::Response& res = head.value();
  const std::string status = res.status_text();
  diag::line("Response Status: " + status);
  if (!res.success()) return R::fail("Q2Servers returned status: " + status);
  auto body = res.text();
  if (!body.ok()) return R::fail(body.error());
  const std::string& page = body.value();
  diag::line("Response Text Length: " + std::to_string(page.size()));
  diag::line(std::string("Preview: ").append(page_preview(page)));

  std::vector<ServerConfig> rows = scan_q2servers_rows(page);
  if (rows.empty()) diag::line("WARNING: Generic HTML parsing failed to find servers.");
  sort_and_drop_repeats(rows);
  diag::line("Scraped " + std::to_string(rows.size()) + " unique servers from Q2Servers with details.");
  return rows;
}

}  // namespace zarn
