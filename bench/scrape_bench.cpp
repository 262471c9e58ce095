// Scrape of a 1 MB page of 2,000 rows and parse of a real status reply, each against the
// floor of this kind of scan: one pass of a plain substring search over the same bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "services/q2servers.h"
#include "services/query_server.h"
#include "tools/fixtures/fake_serverlist.h"

namespace {

volatile size_t g_sink;

struct Figures {
  double us, floor_us, ratio;
};

double time_us(const std::function<size_t()>& fn, size_t iters) {
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < iters; ++i) g_sink = fn();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
         static_cast<double>(iters);
}

// The call and its floor in alternating rounds of about 50 ms each, so that a busy machine
// slows both alike; the medians of the times and of the per-round ratios.
Figures measure(const std::function<size_t()>& fn, const std::function<size_t()>& floor) {
  size_t iters = 1;
  while (time_us(fn, iters) * static_cast<double>(iters) < 50000) iters *= 2;
  const size_t floor_iters = std::max<size_t>(1, static_cast<size_t>(50000 / std::max(time_us(floor, iters), 0.001)));
  std::vector<double> t, f, r;
  for (int round = 0; round < 11; ++round) {
    t.push_back(time_us(fn, iters));
    f.push_back(time_us(floor, floor_iters));
    r.push_back(t.back() / f.back());
  }
  for (auto* v : {&t, &f, &r}) std::sort(v->begin(), v->end());
  return {t[5], f[5], r[5]};
}

size_t count_occurrences(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

void report(const char* what, size_t bytes, const Figures& f) {
  std::printf("%-34s %9zu bytes  %10.2f us/call  floor %10.2f us  ratio %5.2f (target <= 3)\n", what, bytes, f.us,
              f.floor_us, f.ratio);
}

}  // namespace

int main(int argc, char** argv) {
  // Rows of about 520 bytes, with distinct addresses, make the 1 MB page.
  auto rows = zarn::fixtures::generated_rows(2000, "", 27910);
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i].ip = "10." + std::to_string(i % 7) + "." + std::to_string(i / 256) + "." + std::to_string(i % 256);
  const std::string page = zarn::fixtures::render_page(rows, 520);
  const auto scraped = zarn::scrape_q2servers_page(page);
  std::printf("page: %zu bytes, %zu rows, %zu scraped\n", page.size(), rows.size(), scraped.size());
  if (scraped.size() != rows.size()) return 1;

  const auto scrape = [&] { return zarn::scrape_q2servers_page(page).size(); };
  report("scrape_q2servers_page (\"<tr\" floor)", page.size(), measure(scrape, [&] { return count_occurrences(page, "<tr"); }));
  // A needle whose first byte is rare in the page: the cheapest search there is.
  report("  against a \"quake2://\" search", page.size(),
         measure(scrape, [&] { return count_occurrences(page, "quake2://"); }));

  std::string reply;
  {
    const char* path = argc > 1 ? argv[1] : "tests/fixtures/q2-status-reply-real.bin";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    reply = s.str();
  }
  if (reply.empty()) {
    std::printf("reply file not found; pass its path\n");
    return 1;
  }
  const auto parse = [&] { return zarn::parse_status_reply(reply).players_list.size(); };
  report("parse_status_reply (\"\\\" floor)", reply.size(), measure(parse, [&] { return count_occurrences(reply, "\\"); }));
  report("  against a line-end search", reply.size(), measure(parse, [&] { return count_occurrences(reply, "\n"); }));
  std::string big;
  for (int i = 0; i < 10; ++i) big += reply;  // a reply near the buffer's size
  big.resize(8192);
  report("parse_status_reply, 8192 bytes", big.size(),
         measure([&] { return zarn::parse_status_reply(big).players_list.size(); },
                 [&] { return count_occurrences(big, "\\"); }));
  return 0;
}
