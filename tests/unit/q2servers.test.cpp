/*
 * Checks the scraping of the Quake 2 server page at three levels: the pure text functions, the
 * whole fetch command against a page server inside the test, and the same command against the
 * separate fixture program. The scrape cases are a table in which each entry holds a small page
 * and the exact rows it must give, in order. The command tests start a server, then a DiagCapture,
 * then fetch, and compare both the result and the printed lines. Those lines show how far the
 * command got before it ended, so their text and order are part of what is tested.
 */
#include "services/q2servers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <thread>

#include "build_settings.h"
#include "services/diag.h"
#include "tools/fixtures/fake_serverlist.h"
#include "tools/fixtures/fixture_process.h"
#include "unit/diag_capture.h"
#include "unit/loopback_server.h"

using namespace zarn;

namespace {

// What is left out is nullopt, meaning the page did not give it. That differs from an empty
// string, which stands for a cell that was found but holds no text.
ServerConfig row(std::string ip, uint16_t port, std::optional<std::string> name = std::nullopt,
                 std::optional<std::string> map = std::nullopt, std::optional<uint32_t> players = std::nullopt,
                 std::optional<uint32_t> max = std::nullopt) {
  return ServerConfig{std::move(ip), port, std::move(name), std::move(map), players, max};
}

// One table row in the public site's layout.
std::string tr(const std::string& addr, const std::string& name = "Name", const std::string& map = "q2dm1",
               const std::string& players = "3/16") {
  return "<tr><td><a href=\"quake2://" + addr + "\">" + addr + "</a></td><td><a href=\"/s\">" + name +
         "</a></td><td>" + map + "</td><td>" + players + "</td></tr>\n";
}

// The case's name is also turned into the test's name, so two cases must still differ once their
// spaces and signs have become underscores.
struct ScrapeCase {
  const char* what;
  std::string page;
  std::vector<ServerConfig> want;
};

// GoogleTest finds this overload by argument lookup and prints the short name in place of the raw
// bytes of the struct.
void PrintTo(const ScrapeCase& c, std::ostream* os) { *os << c.what; }

class Scrape : public ::testing::TestWithParam<ScrapeCase> {};

TEST_P(Scrape, Rows) {
  const auto& c = GetParam();
  // Vector equality covers the number of rows, their order and each optional field, so a row too
  // many or a count wrongly filled in fails as well.
  EXPECT_EQ(scrape_q2servers_page(c.page), c.want) << c.what;
}

// A link without a colon gives no row, while an unusable port keeps the row with 27910: 65535 is
// kept, 65536 does not fit 16 bits and falls back. A bad count becomes nullopt without touching
// the other one. Names are trimmed first and decoded afterwards, so a leading &nbsp; survives as a
// space. Decoding order shows too: &amp;lt; ends as < because &amp; is replaced before &lt;, but
// &amp;nbsp; stops at &nbsp; because that entity's turn has passed. Rows sort by address bytes,
// then by port as a number.
INSTANTIATE_TEST_SUITE_P(
    Rules, Scrape,
    ::testing::Values(
        ScrapeCase{"full row", "<table>" + tr("10.0.0.1:27911", "Zarn EU", "q2dm3", "5/16") + "</table>",
                   {row("10.0.0.1", 27911, "Zarn EU", "q2dm3", 5, 16)}},
        ScrapeCase{"no link anywhere", "<table><tr><td>nothing</td></tr></table>", {}},
        ScrapeCase{"link without colon", tr("10.0.0.1"), {}},
        ScrapeCase{"port with plus", tr("h:+27950"), {row("h", 27950, "Name", "q2dm1", 3, 16)}},
        ScrapeCase{"port with slash", tr("h:27950/"), {row("h", 27910, "Name", "q2dm1", 3, 16)}},
        ScrapeCase{"empty port", tr("h:"), {row("h", 27910, "Name", "q2dm1", 3, 16)}},
        ScrapeCase{"port past 65535", tr("h:65536"), {row("h", 27910, "Name", "q2dm1", 3, 16)}},
        ScrapeCase{"port 65535", tr("h:65535"), {row("h", 65535, "Name", "q2dm1", 3, 16)}},
        ScrapeCase{"port minus", tr("h:-5"), {row("h", 27910, "Name", "q2dm1", 3, 16)}},
        ScrapeCase{"ip kept as written", tr(" host name :1"), {row(" host name ", 1, "Name", "q2dm1", 3, 16)}},
        ScrapeCase{"address runs to the row end without a quote", "<tr><td>quake2://h:27912 x", {row("h", 27910)}},
        ScrapeCase{"address before the first row", "quake2://pre:5\"<tr>", {row("pre", 5)}},
        ScrapeCase{"fewer than 3 parts", "<tr><td><a href=\"quake2://h:1\">x</a></td></tr>", {row("h", 1)}},
        ScrapeCase{"link before the first cell", "<tr data-x=\"quake2://h:2\"><td>a</td><td>Named</td><td>m</td><td>1/2</td></tr>",
                   {row("h", 2, "Named")}},
        ScrapeCase{"map part missing", "<tr><td>quake2://h:3\"</td><td>N</td></tr>", {row("h", 3, "N")}},
        ScrapeCase{"player cell without slash", tr("h:4", "N", "m", "full"), {row("h", 4, "N", "m")}},
        ScrapeCase{"player cell with nothing after slash", tr("h:4", "N", "m", "7/"), {row("h", 4, "N", "m", 7)}},
        ScrapeCase{"spaces around counts", tr("h:4", "N", "m", " 7 / 12 "), {row("h", 4, "N", "m", 7, 12)}},
        ScrapeCase{"count past 32 bits", tr("h:4", "N", "m", "4294967296/4294967295"),
                   {row("h", 4, "N", "m", std::nullopt, 4294967295u)}},
        ScrapeCase{"count with letters", tr("h:4", "N", "m", "1a/+8"), {row("h", 4, "N", "m", std::nullopt, 8)}},
        ScrapeCase{"player cell with nested tag", tr("h:4", "N", "m", "<b>3/4</b>"), {row("h", 4, "N", "m")}},
        ScrapeCase{"empty map cell", tr("h:4", "N", ""), {row("h", 4, "N", "", 3, 16)}},
        ScrapeCase{"name cell without a link", "<tr><td>quake2://h:5\"</td><td class=n> Plain Name </td><td>m</td></tr>",
                   {row("h", 5, "Plain Name", "m")}},
        ScrapeCase{"name cell starting with a nested tag", "<tr><td>quake2://h:5\"</td><td><b>Bold</b></td><td>m</td></tr>",
                   {row("h", 5, "", "m")}},
        ScrapeCase{"markup inside a link name stays", tr("h:6", " <b>Bold</b> Name "), {row("h", 6, "<b>Bold</b> Name", "q2dm1", 3, 16)}},
        ScrapeCase{"link name without closing tag", "<tr><td>quake2://h:6\"</td><td><a href=x>open</td></tr>", {row("h", 6)}},
        ScrapeCase{"name cell without closing bracket", "<tr><td>quake2://h:6\"</td><td", {row("h", 6)}},
        ScrapeCase{"entities in order", tr("h:7", "a&amp;lt;b &amp;nbsp; &lt;&gt;&#039;&quot;&amp;"),
                   {row("h", 7, "a<b &nbsp; <>'\"&", "q2dm1", 3, 16)}},
        ScrapeCase{"leading nbsp stays a space", tr("h:7", "&nbsp;Lead"), {row("h", 7, " Lead", "q2dm1", 3, 16)}},
        ScrapeCase{"map is not decoded", tr("h:7", "N", "a&amp;b"), {row("h", 7, "N", "a&amp;b", 3, 16)}},
        ScrapeCase{"longer tag names also split", "<tr><td>quake2://h:8\"</td><td>N</td><track><td>m</td></tr>", {row("h", 8, "N")}},
        ScrapeCase{"duplicates keep the first on the page",
                   tr("h:9", "first", "m1") + tr("g:9", "other") + tr("h:9", "second", "m2"),
                   {row("g", 9, "other", "q2dm1", 3, 16), row("h", 9, "first", "m1", 3, 16)}},
        ScrapeCase{"same ip, ports ascending", tr("h:27920", "b") + tr("h:27910", "a"),
                   {row("h", 27910, "a", "q2dm1", 3, 16), row("h", 27920, "b", "q2dm1", 3, 16)}},
        ScrapeCase{"addresses sort as text",
                   tr("9.0.0.1:1", "nine") + tr("10.0.0.1:1", "ten") + tr("10.0.0.10:1", "ten-ten") + tr("10.0.0:1", "prefix"),
                   {row("10.0.0", 1, "prefix", "q2dm1", 3, 16), row("10.0.0.1", 1, "ten", "q2dm1", 3, 16),
                    row("10.0.0.10", 1, "ten-ten", "q2dm1", 3, 16), row("9.0.0.1", 1, "nine", "q2dm1", 3, 16)}},
        ScrapeCase{"bytes above 0x7F sort after ASCII", tr("\xC3\xA9:1", "e") + tr("z:1", "z"),
                   {row("z", 1, "z", "q2dm1", 3, 16), row("\xC3\xA9", 1, "e", "q2dm1", 3, 16)}}),
    [](const auto& info) {
      std::string n;
      // GoogleTest accepts only letters, digits and underscores here, so "port past 65535" becomes
      // port_past_65535. The cast matters because isalnum is undefined for a negative char.
      for (char ch : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST(CellText, BetweenFirstBracketAndNextTag) {
  // The input starts inside the opening tag, just after its name, so attributes come before the
  // first bracket and are dropped with it.
  EXPECT_EQ(cell_text(" class=x>  text \t</td>"), std::optional<std::string_view>("text"));
  // Trimming knows Unicode spaces: the ideographic space U+3000 in front and the no-break space
  // U+00A0 behind both go, although each takes several bytes.
  EXPECT_EQ(cell_text(">\xE3\x80\x80wide\xC2\xA0</td>"), std::optional<std::string_view>("wide"));
  // An empty cell is still a cell and gives empty text; nullopt is kept for input where the
  // closing bracket or the following tag is not found.
  EXPECT_EQ(cell_text("></td>"), std::optional<std::string_view>(""));
  EXPECT_EQ(cell_text("no bracket"), std::nullopt);
  EXPECT_EQ(cell_text("<x>no closing"), std::nullopt);
}

TEST(PagePreview, CutsAtACharacterBoundaryAtOrBefore500) {
  const std::string short_page(500, 'a');
  // Exactly 500 bytes is within the limit, so the text comes back whole.
  EXPECT_EQ(page_preview(short_page), short_page);
  // A two-byte character at bytes 499-500 and a three-byte one at 498-500.
  const std::string two = std::string(499, 'a') + "\xC3\xA9" + "tail";
  // A cut at 500 would keep only the first byte of the two-byte character, so the preview backs up
  // to 499 bytes.
  EXPECT_EQ(page_preview(two), std::string(499, 'a'));
  const std::string three = std::string(498, 'a') + "\xE2\x82\xAC" + "tail";
  // Here the cut would fall after two of three bytes, so it has to back up by two, to 498.
  EXPECT_EQ(page_preview(three), std::string(498, 'a'));
  const std::string ends_at_500 = std::string(498, 'a') + "\xC3\xA9" + "tail";
  // The character fills bytes 498 and 499, so 500 is already a boundary and nothing is given up.
  EXPECT_EQ(page_preview(ends_at_500), std::string(498, 'a') + "\xC3\xA9");
}

// --- the whole command against a loopback page server, with its printed lines ---

class PageServer {
 public:
  explicit PageServer(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    // The pattern matches any path, so a request for the wrong address is recorded and shows up in
    // target() rather than ending as a 404. The handler is copied into the route because the
    // constructor's parameter is gone when requests arrive.
    srv_.server().Get(".*", [this, handler](const httplib::Request& req, httplib::Response& res) {
      {
        // Requests are handled on the server's threads while the test reads from its own. The lock
        // ends before the handler runs, so a slow handler does not hold up target() or agent().
        std::lock_guard lock(mu_);
        target_ = req.target;
        agent_ = req.get_header_value("User-Agent");
      }
      handler(req, res);
    });
    srv_.start();
  }
  std::string url() const { return srv_.url(server_list_page_path); }
  std::string target() {
    std::lock_guard lock(mu_);
    // The copy is made while the lock is held; a reference would let the test read the string
    // during a later request's write.
    return target_;
  }
  std::string agent() {
    std::lock_guard lock(mu_);
    return agent_;
  }

 private:
  std::mutex mu_;
  std::string target_, agent_;
  zarn::testing::LoopbackServer srv_;  // last: stops before the members its handler uses
};

TEST(FetchQ2Servers, PrintsTheLinesAndScrapesTheFixturePage) {
  const auto rows = fixtures::generated_rows(3, "127.0.0.1", 27910);
  const std::string page = fixtures::render_page(rows);
  // The handler holds page by reference, so page has to be declared before the server and outlive
  // it.
  PageServer srv([&](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html; charset=utf-8"); });
  zarn::testing::DiagCapture diag;
  auto r = fetch_q2servers_from(srv.url());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().size(), 3u);
  EXPECT_EQ(r.value()[0], row("127.0.0.1", 27910, "Zarn Fixture 1", "q2dm1", 0, 16));
  EXPECT_EQ(r.value()[2], row("127.0.0.1", 27912, "Zarn Fixture 3", "q2dm3", 2, 16));
  EXPECT_EQ(srv.target(), server_list_page_path);
  EXPECT_EQ(srv.agent(), browser_user_agent);
  // Comparing the sent header with the constant cannot notice a change of the constant itself; the
  // fixed length catches an accidental edit that adds or drops characters.
  EXPECT_EQ(std::string(browser_user_agent).size(), 111u);
  // The whole output is compared, so an extra, missing or reordered line fails. The raw page size
  // and a plain 500-byte cut are right only while the fixture page is ASCII; other text would need
  // the decoded length and a character boundary.
  EXPECT_EQ(diag.take_text(), "Fetching Q2Servers from: " + srv.url() + "\nResponse Status: 200 OK\nResponse Text Length: " +
                             std::to_string(page.size()) + "\nPreview: " + page.substr(0, 500) +
                             "\nScraped 3 unique servers from Q2Servers with details.\n");
}

// Every pad size: a row grows to the pad exactly when its extra cell fits, else stays as it
// is, and scrapes to the same record either way.
TEST(FixturePage, RowPaddingFitsEveryPadSize) {
  const auto rows = fixtures::generated_rows(1, "127.0.0.1", 27910);
  // Measures from the row's opening tag up to, but not including, its closing tag. Both sides of
  // the comparison use this same measure, as does the pad.
  const auto row_of = [](const std::string& page) {
    const size_t from = page.find("<tr class=\"server\">");
    return page.substr(from, page.find("</tr>", from) - from);
  };
  const size_t natural = row_of(fixtures::render_page(rows)).size();
  // The smallest possible extra cell, with an empty note. A row can grow only by at least this
  // much, so pads between natural and natural + cell - 1 cannot be met and leave the row as it
  // was.
  const size_t cell = std::string_view("  <td class=\"extra\" data-note=\"\">-</td>\n").size();
  // Runs 50 sizes past the first one that fits, to cover both sides of the threshold and the
  // growth of the note.
  for (size_t pad = 0; pad < natural + cell + 50; ++pad) {
    SCOPED_TRACE(pad);
    const std::string page = fixtures::render_page(rows, pad);
    EXPECT_EQ(row_of(page).size(), pad >= natural + cell ? pad : natural);
    EXPECT_EQ(scrape_q2servers_page(page), scrape_q2servers_page(fixtures::render_page(rows)));
  }
}

// Finding nothing is a warning and not an error: the caller gets an empty list. The length of 12
// is the byte count of the small page, 3 + 5 + 4.
TEST(FetchQ2Servers, SmallPageWithoutServersWarnsAndSucceeds) {
  PageServer srv([](const httplib::Request&, httplib::Response& res) { res.set_content("<p>empty</p>", "text/html"); });
  zarn::testing::DiagCapture diag;
  auto r = fetch_q2servers_from(srv.url());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().empty());
  EXPECT_EQ(diag.take_text(), "Fetching Q2Servers from: " + srv.url() +
                             "\nResponse Status: 200 OK\nResponse Text Length: 12\nPreview: <p>empty</p>\n"
                             "WARNING: Generic HTML parsing failed to find servers.\n"
                             "Scraped 0 unique servers from Q2Servers with details.\n");
}

TEST(FetchQ2Servers, NonSuccessStatusRejectsAfterTheStatusLine) {
  PageServer srv([](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    // The body holds a valid row on purpose: the error shows that the status decides, whatever the
    // page contains. The missing length and preview lines show that the command ended before them.
    res.set_content(tr("h:1"), "text/html");
  });
  zarn::testing::DiagCapture diag;
  auto r = fetch_q2servers_from(srv.url());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Q2Servers returned status: 503 Service Unavailable");
  EXPECT_EQ(diag.take_text(), "Fetching Q2Servers from: " + srv.url() + "\nResponse Status: 503 Service Unavailable\n");
}

TEST(FetchQ2Servers, Latin1BodyIsDecodedByItsContentType) {
  // "Caf\xE9" in ISO-8859-1: the name arrives as UTF-8, and the length counts the decoded bytes.
  const std::string page = tr("h:1", "Caf\xE9");
  // The charset in the header is what tells the client that byte E9 is a whole character; alone it
  // would not be valid UTF-8.
  PageServer srv([&](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html; charset=ISO-8859-1"); });
  zarn::testing::DiagCapture diag;
  auto r = fetch_q2servers_from(srv.url());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().size(), 1u);
  EXPECT_EQ(r.value()[0].name, "Caf\xC3\xA9");
  // One byte more than was sent, since the single Latin-1 byte becomes the two bytes C3 A9.
  EXPECT_NE(diag.take_text().find("Response Text Length: " + std::to_string(page.size() + 1) + "\n"), std::string::npos);
}

TEST(FetchQ2Servers, LongPagePreviewStopsBeforeASplitCharacter) {
  // The two-byte character takes bytes 499 and 500, across the preview's limit. The server row
  // comes after it, so finding one row also shows that only the preview is cut and not the text
  // being scraped.
  std::string page = std::string(499, ' ') + "\xC3\xA9" + tr("h:1");
  PageServer srv([&](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
  zarn::testing::DiagCapture diag;
  auto r = fetch_q2servers_from(srv.url());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().size(), 1u);
  EXPECT_NE(diag.take_text().find("\nPreview: " + std::string(499, ' ') + "\n"), std::string::npos);
}

TEST(FetchQ2Servers, ConnectionFailureRejectsWithTheClientText) {
  std::string url;
  {
    // The server lives only in this block. Its destructor stops it, which leaves an address whose
    // port was valid a moment ago and now has no listener.
    PageServer srv([](const httplib::Request&, httplib::Response&) {});
    url = srv.url();
  }
  zarn::testing::DiagCapture diag;
  auto r = fetch_q2servers_from(url);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("error sending request for url (" + url + "): ")) << r.error();
  // No status line may appear, because no answer arrived.
  EXPECT_EQ(diag.take_text(), "Fetching Q2Servers from: " + url + "\n");
}

// The page server program that the end-to-end runs start, and its JSON list.
TEST(FetchQ2Servers, FakeServerListProgram) {
  // Port 0 lets the system pick a free one, so the ready line is the only place to learn it.
  fixtures::FixtureProcess p("zarn-fake-serverlist", {"--port", "0", "--rows", "5", "--game-base-port", "28000"});
  const std::string& ready = p.ready_line();
  ASSERT_TRUE(ready.starts_with("ready http://127.0.0.1:")) << ready;
  // Drops "ready " with its space, six characters, and keeps the scheme, host and port.
  const std::string origin = ready.substr(6);
  zarn::testing::DiagCapture diag;
  auto r = fetch_q2servers_from(origin + server_list_page_path);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().size(), 5u);
  // The fifth row has the base port plus 4, so 28004.
  EXPECT_EQ(r.value()[4], row("127.0.0.1", 28004, "Zarn Fixture 5", "base1", 4, 16));
  // Another game in the query is refused by the program, which shows that the command's own path
  // and query are what it accepts.
  auto wrong = fetch_q2servers_from(origin + "/?g=other");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "Q2Servers returned status: 404 Not Found");
  EXPECT_EQ(p.stop(), 0);
}

// The test build's compiled-in origin is the page server's loopback port; the command
// itself, without an address given, reads the fixture there.
TEST(FetchQ2Servers, CompiledInOriginInTheTestBuild) {
  const std::string origin = build::server_list_origin;
  if (!origin.starts_with("http://127.0.0.1:")) GTEST_SKIP() << "not a test build: " << origin;
  fixtures::FixtureProcess p("zarn-fake-serverlist", {"--port", origin.substr(origin.rfind(':') + 1), "--rows", "2"});
  // Checked before the fetch, so a program that did not come up on the expected port is reported
  // here and not as a failed request.
  ASSERT_EQ(p.ready_line(), "ready " + origin);
  zarn::testing::DiagCapture diag;
  auto r = fetch_q2servers();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().size(), 2u);
  EXPECT_TRUE(diag.take_text().starts_with("Fetching Q2Servers from: " + origin + server_list_page_path + "\n"));
  EXPECT_EQ(p.stop(), 0);
}

TEST(FetchQ2Servers, CompiledInAddress) {
  // Only the origin depends on the build. The path and query are written out in full, so a change
  // to the shared constant fails here even though the tests above, which use that constant
  // themselves, would follow it.
  EXPECT_EQ(server_list_page_url(), std::string(build::server_list_origin) + "/?mod=*&g=zarn&m=*&c=*&ac=*&s=&player=");
}

}  // namespace
