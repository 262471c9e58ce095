/*
 * Tests fetching a server list over HTTP, from the mending of stray commas to the records, errors
 * and diagnostic lines that result. The mending step is checked first as a pure text function. The
 * whole command then runs against a loopback server with a chosen status and body, or against a
 * separate fixture program. Where diagnostics matter, a capture is set up before the fetch and
 * compared with the exact lines afterwards.
 */
#include "services/server_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <thread>

#include "services/diag.h"
#include "services/download.h"
#include "tools/fixtures/fixture_process.h"
#include "unit/diag_capture.h"
#include "unit/loopback_server.h"

using namespace zarn;

namespace {

// `what` only labels a failing row, as the texts differ in white space that is hard to see in a
// message.
struct CleanCase {
  const char* what;
  std::string in, out;
};

// The replacements are plain text substitutions, run one after another, each in a single pass.
// Thus `[1,,]` loses one comma and stays broken, while `[1, ,]` first becomes `[1, ]` and a later
// replacement turns that into `[1]`; the order matters. They know nothing of JSON, so a comma
// before a bracket inside a string goes as well. A tab is mended before `]` but not before `}`.
TEST(CleanServerListText, TheNineReplacementsAndTheirNearMisses) {
  const CleanCase cases[] = {
      {"comma ]", "[1,]", "[1]"},
      {"comma space ]", "[1, ]", "[1]"},
      {"comma LF ]", "[1,\n]", "[1]"},
      {"comma CR LF ]", "[1,\r\n]", "[1]"},
      {"comma tab ]", "[1,\t]", "[1]"},
      {"comma }", "{\"a\":1,}", "{\"a\":1}"},
      {"comma space }", "{\"a\":1, }", "{\"a\":1}"},
      {"comma LF }", "{\"a\":1,\n}", "{\"a\":1}"},
      {"comma CR LF }", "{\"a\":1,\r\n}", "{\"a\":1}"},
      {"no tenth: comma tab }", "{\"a\":1,\t}", "{\"a\":1,\t}"},
      {"two spaces", "[1,  ]", "[1,  ]"},
      {"comma CR ]", "[1,\r]", "[1,\r]"},
      {"LF LF", "[1,\n\n]", "[1,\n\n]"},
      {"two commas: only the last goes", "[1,,]", "[1,]"},
      {"inside strings too", "[\"a,]\",\"b,}\"]", "[\"a]\",\"b}\"]"},
      // Each replacement works on the output of the one before.
      {"later replacements see earlier output", "[1, ,]", "[1]"},
      {"nothing to mend", "[{\"ip\":\"h\",\"port\":1}]", "[{\"ip\":\"h\",\"port\":1}]"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_server_list_text(c.in), c.out) << c.what;
}

// --- the whole command against a loopback server ---

class JsonServer {
 public:
  // Serves one fixed answer at /list.json and records the User-Agent of the latest request.
  JsonServer(int status, std::string body) {
    // Status and body are captured by value because the handler runs after the constructor's
    // parameters are gone. It also keeps `this`, so the object must stay where it was built.
    srv_.server().Get("/list.json", [this, status, body](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on a server thread while the test reads `agent_` from its own, so both
        // sides take the lock.
        std::lock_guard lock(mu_);
        agent_ = req.get_header_value("User-Agent");
      }
      res.status = status;
      res.set_content(body, "application/json");
    });
    // Started once the route is in place, so no request can arrive before there is a handler for
    // it.
    srv_.start();
  }
  std::string url() const { return srv_.url("/list.json"); }
  // Returns a copy made under the lock, which stays valid if another request overwrites the
  // member.
  std::string agent() {
    std::lock_guard lock(mu_);
    return agent_;
  }

 private:
  std::mutex mu_;
  std::string agent_;
  zarn::testing::LoopbackServer srv_;  // last: stops before the members its handler uses
};

// The body needs two kinds of mending: a comma right before `}` in the first row, and a comma, CR
// and LF before the final `]`. It also mixes the object and array forms, and the hosts are out of
// alphabetical order, so a sorted result would fail.
TEST(FetchServerList, ReadsAMendedListInOrder) {
  JsonServer srv(200,
                 "[\n  {\"ip\": \"b.example\", \"port\": 27911, \"name\": \"B\",},\n"
                 "  [\"a.example\", 27910, null, \"q2dm1\", 3, 16],\r\n]\n");
  zarn::testing::DiagCapture diag;
  auto r = fetch_server_list(srv.url());
  ASSERT_TRUE(r.ok()) << r.error();
  const std::vector<ServerConfig> want = {
      {"b.example", 27911, "B", std::nullopt, std::nullopt, std::nullopt},
      {"a.example", 27910, std::nullopt, "q2dm1", 3, 16},
  };
  EXPECT_EQ(r.value(), want);
  EXPECT_EQ(srv.agent(), launcher_user_agent);
  EXPECT_EQ(diag.take_text(), "Fetching server list from: " + srv.url() + "\nFetched 2 servers successfully.\n");
}

// An empty list is a success with its own count line, not an error.
TEST(FetchServerList, EmptyArray) {
  JsonServer srv(200, " [ ] \n");
  zarn::testing::DiagCapture diag;
  auto r = fetch_server_list(srv.url());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().empty());
  EXPECT_EQ(diag.take_text(), "Fetching server list from: " + srv.url() + "\nFetched 0 servers successfully.\n");
}

// The error quotes the text after mending, since that is what the positions refer to: a body
// ending in `,,]` is quoted with a single comma. Only the start and end of the message are
// compared, so the reader's own wording is left open in most rows.
TEST(FetchServerList, JsonErrorsQuoteTheCleanedText) {
  const struct {
    const char* what;
    std::string body, error_start, cleaned;
  } cases[] = {
      {"tab before brace is not mended", "[{\"ip\":\"h\",\"port\":1,\t}]", "JSON Error: ", "[{\"ip\":\"h\",\"port\":1,\t}]"},
      {"two spaces before bracket", "[{\"ip\":\"h\",\"port\":1},  ]", "JSON Error: ", "[{\"ip\":\"h\",\"port\":1},  ]"},
      {"two commas", "[{\"ip\":\"h\",\"port\":1},,]", "JSON Error: ", "[{\"ip\":\"h\",\"port\":1},]"},
      {"trailing characters", "[]x", "JSON Error: trailing characters at line 1 column 3", "[]x"},
      {"row error", "[{\"port\":1,}]", "JSON Error: missing field `ip` at line 1 column ", "[{\"port\":1}]"},
  };
  for (const auto& c : cases) {
    JsonServer srv(200, c.body);
    zarn::testing::DiagCapture diag;
    auto r = fetch_server_list(srv.url());
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.what << ": " << r.error();
    EXPECT_TRUE(r.error().ends_with(" in text: " + c.cleaned)) << c.what << ": " << r.error();
    // The opening line is written before the request's outcome is known; the success line must be
    // absent after a failure.
    EXPECT_EQ(diag.take_text(), "Fetching server list from: " + srv.url() + "\n") << c.what;
  }
}

// The first 20000 rows are good once mended and only the last lacks a port, so reading fails at
// the far end of the text.
TEST(FetchServerList, VeryLongCleanedTextIsQuotedWhole) {
  std::string body = "[";
  for (int i = 0; i < 20000; ++i) body += "{\"ip\":\"10.0.0.1\",\"port\":" + std::to_string(i % 65536) + ",},\n";
  body += "{\"ip\":\"x\"}]";
  JsonServer srv(200, body);
  auto r = fetch_server_list(srv.url());
  ASSERT_FALSE(r.ok());
  const std::string cleaned = clean_server_list_text(body);
  // Makes sure that the body really is long enough to reveal a cut. The expected text comes from
  // the cleaning function itself, so this test is about quoting, not mending.
  ASSERT_GT(cleaned.size(), 500000u);
  EXPECT_TRUE(r.error().ends_with(" in text: " + cleaned));
  EXPECT_NE(r.error().find("missing field `port`"), std::string::npos) << r.error().substr(0, 200);
}

// The body is a valid empty list, so the rejection can come from the status alone.
TEST(FetchServerList, StatusOutsideSuccessRejects) {
  JsonServer srv(404, "[]");
  zarn::testing::DiagCapture diag;
  auto r = fetch_server_list(srv.url());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Server returned status: 404 Not Found");
  EXPECT_EQ(diag.take_text(), "Fetching server list from: " + srv.url() + "\n");
}

// The page server program's list carries a trailing comma in every row and after the last.
TEST(FetchServerList, FakeServerListProgram) {
  // Port 0 lets the system pick a free port, so parallel runs do not collide; the real address is
  // learned from the ready line.
  fixtures::FixtureProcess p("zarn-fake-serverlist", {"--port", "0", "--rows", "4"});
  ASSERT_TRUE(p.ready_line().starts_with("ready http://")) << p.ready_line();
  // The six characters dropped are "ready ", which leaves the base URL.
  auto r = fetch_server_list(p.ready_line().substr(6) + "/servers.json");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().size(), 4u);
  // Rows are numbered from 1 in their names, so index 3 is "Zarn Fixture 4".
  EXPECT_EQ(r.value()[3], (ServerConfig{"127.0.0.1", 27913, "Zarn Fixture 4", "q2dm8", 3, 16}));
  EXPECT_EQ(p.stop(), 0);
}

// The exact text belongs to the HTTP client and is not pinned down. It only has to be present and
// free of the JSON prefix, which shows that the failure came before any parsing.
TEST(FetchServerList, UnparsableUrlRejectsWithTheClientText) {
  auto r = fetch_server_list("not a url");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(r.error().find("JSON Error"), std::string::npos);
}

}  // namespace
