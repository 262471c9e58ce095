/*
 * Checks the HTTP client from its wording of statuses and errors to body decoding, redirects, time
 * limits, streaming, proxy use and certificate checks. The text helpers are called directly; the
 * network tests talk to servers on the loopback interface that run inside the test process.
 * Handlers are registered before the server starts, and those that record something write to the
 * test's locals, which are read once get has returned. A get yields either a response head or an
 * error text, and the body is then read by text or stream, which can fail on its own.
 */
#include "services/http_client.h"

#include <gtest/gtest.h>

#include <functional>

#include "unit/loopback_server.h"
#include "unit/tls_loopback.h"

using namespace std::chrono_literals;
using zarn::http::Client;
using zarn::http::Limits;

namespace {

// 299 and 599 lie in valid classes but have no registered phrase, so the lookup has to go by the
// exact code and not by its hundreds.
TEST(HttpStatusText, CodeAndReasonPhrase) {
  struct Case {
    long code;
    const char* text;
  } cases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {418, "418 I'm a teapot"},
      {302, "302 Found"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(zarn::http::status_text(c.code), c.text) << c.code;
}

// With an address the text is kind, " for url (...)", then the cause. With nullopt the address
// part drops out and the cause follows the kind directly.
TEST(HttpErrorText, KindUrlAndCause) {
  EXPECT_EQ(zarn::http::error_text(zarn::http::kind_send, "http://h/x", "operation timed out"),
            "error sending request for url (http://h/x): operation timed out");
  EXPECT_EQ(zarn::http::error_text(zarn::http::kind_build, std::nullopt, "no memory"),
            "error building client: no memory");
}

// Bad UTF-8 becomes U+FFFD, the bytes EF BF BD. A sequence that starts well but is cut counts
// once, so E2 82 at the end gives one mark. Bytes that can never belong together count singly: the
// surrogate ED A0 80 gives three marks and the overlong C0 AF two.
TEST(HttpDecodeBody, CharsetFromContentType) {
  struct Case {
    const char* name;
    // A std::string with an explicit length where needed: the UTF-16LE case holds zero bytes, and
    // a plain literal would end after "h".
    std::string bytes;
    const char* content_type;
    std::string text;
  } cases[] = {
      {"no charset is utf-8", "a\xC3\xB1o", "text/html", "a\xC3\xB1o"},
      {"no header is utf-8", "\xC2\xB1", "", "\xC2\xB1"},
      {"latin-1", "a\xF1o \xB1", "text/html; charset=ISO-8859-1", "a\xC3\xB1o \xC2\xB1"},
      {"quoted label", "caf\xE9", "text/plain;charset=\"latin1\"", "caf\xC3\xA9"},
      {"latin-1 reads 0x80 as the euro sign, as browsers do", "\x80", "text/html; charset=iso-8859-1", "\xE2\x82\xAC"},
      {"other parameters first", "\xE9", "text/html; q=1; Charset = windows-1252", "\xC3\xA9"},
      {"unknown charset falls back to utf-8", "\xC3\xA9", "text/html; charset=no-such-set", "\xC3\xA9"},
      {"koi8-r through iconv", "\xF0\xD2\xC9", "text/plain; charset=koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"utf-16le through iconv", std::string("h\0i\0", 4), "text/plain; charset=UTF-16LE", "hi"},
      {"label with stray bytes is no label", "\xC3\xA9\xFF", "text/plain; charset=utf-8\x9C", "\xC3\xA9\xEF\xBF\xBD"},
      {"invalid byte", "a\xFFz", "text/plain; charset=utf-8", "a\xEF\xBF\xBDz"},
      {"cut sequence at the end", "ab\xE2\x82", "", "ab\xEF\xBF\xBD"},
      {"surrogate encoded", "\xED\xA0\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong", "\xC0\xAF", "", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"lead without its tail then ascii", "\xE2x", "", "\xEF\xBF\xBDx"},
      {"utf-8 byte order mark dropped", "\xEF\xBB\xBF[1]", "application/json", "[1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(zarn::http::decode_body(c.bytes, c.content_type), c.text) << c.name;
}

// Answers each connection by the request's path with the given bytes, as they are, then closes:
// for replies that no well-formed server library would send.
class RawServer {
 public:
  // The socket listens before the thread starts and before the constructor returns, so a client
  // may connect at once; its connection waits in the queue until accept takes it. The reply
  // function runs on the server's thread.
  explicit RawServer(std::function<std::string(const std::string& path)> reply) : reply_(std::move(reply)) {
    fd_ = zarn::testing::bind_loopback(SOCK_STREAM | SOCK_CLOEXEC, &port_);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        // The destructor's shutdown wakes accept, which then fails. If a connection slips in at
        // that moment instead, stopping_ is already set and the connection is closed unanswered.
        if (c < 0 || stopping_) {
          if (c >= 0) ::close(c);
          return;
        }
        std::string head;
        // Reading one byte at a time stops right after the blank line that ends the head, or when
        // the client closes.
        char ch;
        while (!head.ends_with("\r\n\r\n") && ::recv(c, &ch, 1, 0) == 1) head.push_back(ch);
        // For "GET /loop HTTP/1.1" the spaces are at 3 and 9, so the path is the 9 - 3 - 1 = 5
        // characters from position 4. If nothing arrived, sp is npos, sp + 1 wraps to 0 and the
        // path is empty.
        const size_t sp = head.find(' ');
        const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
        const std::string out = reply_(path);
        ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        ::shutdown(c, SHUT_WR);
        // Waits for the client to close. Closing a socket with unread input can send a reset, and
        // that could destroy the reply before the client has read it.
        while (::recv(c, &ch, 1, 0) == 1) {
        }
        ::close(c);
      }
    });
  }
  ~RawServer() {
    // The flag is set before the shutdown, so the woken thread sees it. The descriptor is closed
    // only after the join, because its number could otherwise be reused while the thread still
    // calls accept on it.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::function<std::string(const std::string&)> reply_;
  int fd_ = -1;
  int port_ = 0;
  // Written by the destroying thread and read by the server's thread, hence atomic.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A reply that is no HTTP response is a failure to send the request, whatever route led to
// it; only the redirect itself fails as a redirect.
TEST(HttpClient, MalformedResponsesAndRedirectFailures) {
  // The server closes after each reply, so its redirects say so: a kept-alive one would have
  // libcurl send the next request on a closing connection and give up after five such retries.
  const auto redirect = [](const std::string& status, const std::string& to) {
    return "HTTP/1.1 " + status + "\r\nLocation: " + to + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  };
  RawServer srv([redirect](const std::string& path) -> std::string {
    if (path == "/0.9") return "hello, no status line here\n";
    if (path == "/bad-status") return "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n";
    // The length is given because the data holds zero bytes; without it the string would stop
    // after four.
    if (path == "/garbage") return std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    if (path == "/redirect-to-0.9") return redirect("302 Found", "/0.9");
    if (path == "/loop") return redirect("302 Found", "/loop");
    if (path == "/to-gopher") return redirect("301 Moved", "gopher://127.0.0.1/");
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  });
  // Never started: it is here only for the effect of constructing it, while the requests go to
  // srv.
  zarn::testing::LoopbackServer clears_proxy_variables;
  const struct {
    const char* path;
    const char* kind;
    const char* cause;  // empty: libcurl's own words
  } cases[] = {
      {"/0.9", "error sending request", ""},
      {"/bad-status", "error sending request", ""},
      {"/garbage", "error sending request", ""},
      {"/redirect-to-0.9", "error sending request", ""},
      {"/loop", "error following redirect", "too many redirects"},
      {"/to-gopher", "error following redirect", "URL scheme is not allowed"},
  };
  for (const auto& c : cases) {
    auto head = Client("t", Limits{2s, 2s}).get(srv.url(c.path));
    ASSERT_FALSE(head.ok()) << c.path;
    // The error names the address first asked for, even after a redirect: for /redirect-to-0.9 the
    // text holds that path, not /0.9.
    const std::string prefix = std::string(c.kind) + " for url (" + srv.url(c.path) + "): ";
    EXPECT_TRUE(head.error().starts_with(prefix)) << head.error();
    // Where the cause is libcurl's, the test asks only that some text follows the prefix.
    if (*c.cause) EXPECT_EQ(head.error(), prefix + c.cause);
    else EXPECT_GT(head.error().size(), prefix.size()) << head.error();
  }
}

// GoogleTest builds a new fixture for each test, so handlers registered in one test are not seen
// by the next.
class HttpClientTest : public ::testing::Test {
 protected:
  zarn::testing::LoopbackServer srv;
  // The first value limits the wait for the head, the second the reading of the body.
  Limits short_limits{500ms, 500ms};
};

TEST_F(HttpClientTest, SendsUserAgentAndReadsText) {
  std::string seen_agent;
  srv.server().Get("/page", [&](const httplib::Request& req, httplib::Response& res) {
    seen_agent = req.get_header_value("User-Agent");
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // \xF1 would swallow the "a" after it.
    res.set_content("ma\xF1" "ana", "text/html; charset=ISO-8859-1");
  });
  srv.start();
  auto head = Client("ZarnLauncher/1.0").get(srv.url("/page"));
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value().status(), 200);
  EXPECT_TRUE(head.value().success());
  EXPECT_EQ(head.value().status_text(), "200 OK");
  auto text = head.value().text();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "ma\xC3\xB1" "ana");
  EXPECT_EQ(seen_agent, "ZarnLauncher/1.0");
}

TEST_F(HttpClientTest, ErrorStatusIsAnAnswerNotAFailure) {
  srv.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  srv.start();
  auto head = Client("t").get(srv.url("/gone"));
  // ok() says only that a response head came back. A 404 passes it, and success() is what reports
  // the status.
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_FALSE(head.value().success());
  EXPECT_EQ(head.value().status_text(), "404 Not Found");
}

TEST_F(HttpClientTest, FollowsRedirects) {
  srv.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/mid", 301);
    res.set_content("a redirect's own body is not the answer", "text/plain");
  });
  srv.server().Get("/mid", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new", 302); });
  srv.server().Get("/new", [](const httplib::Request&, httplib::Response& res) { res.set_content("here", "text/plain"); });
  srv.start();
  auto head = Client("t").get(srv.url("/old"));
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value().status(), 200);
  // After two hops, /old to /mid to /new, the final address is the last one, unlike in error
  // texts, which keep the first.
  EXPECT_EQ(head.value().final_url(), srv.url("/new"));
  EXPECT_EQ(head.value().text().value(), "here");
}

TEST_F(HttpClientTest, RefusesRedirectToAnotherScheme) {
  // Counts requests to /to-ftp alone. The final value of 1 shows that the first address was really
  // asked, and once, so the refusal comes from the redirect's target.
  int file_hits = 0;
  srv.server().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd", 302);
  });
  srv.server().Get("/to-ftp", [&](const httplib::Request&, httplib::Response& res) {
    ++file_hits;
    res.set_redirect("ftp://127.0.0.1/x", 302);
  });
  srv.start();
  for (const char* path : {"/to-file", "/to-ftp"}) {
    auto head = Client("t").get(srv.url(path));
    ASSERT_FALSE(head.ok()) << path;
    EXPECT_EQ(head.error(), "error following redirect for url (" + srv.url(path) + "): URL scheme is not allowed");
  }
  EXPECT_EQ(file_hits, 1);
}

TEST(HttpClient, RefusesBadAddressesBeforeSending) {
  struct Case {
    // A std::string, so that the last case keeps its 20 characters. Cut at the NUL, it would be a
    // well-formed address and the refusal would not be tested.
    std::string url;
    // An address that parses but has a refused scheme is named in the error; one that cannot be
    // parsed is not. Port 99999 fails because ports end at 65535.
    std::string prefix;
  } cases[] = {
      {"ftp://127.0.0.1/file", "builder error for url (ftp://127.0.0.1/file): URL scheme is not allowed"},
      {"file:///etc/passwd", "builder error for url (file:///etc/passwd): URL scheme is not allowed"},
      {"not a url", "builder error: relative URL without a base"},
      {"", "builder error: relative URL without a base"},
      {"http://127.0.0.1:99999/", "builder error: invalid port number"},
      {"http://[::1/", "builder error: invalid IPv6 address"},
      {std::string("http://127.0.0.1/a\0b", 20), "builder error: URL holds a NUL character"},
  };
  for (const auto& c : cases) {
    auto head = Client("t").get(c.url);
    ASSERT_FALSE(head.ok()) << c.url;
    EXPECT_TRUE(head.error().starts_with(c.prefix)) << head.error();
  }
}

// What a browser reads goes out in its normal form: the scheme's case, a space in the path
// and the query, a backslash and dot segments are no reason to refuse the address.
TEST_F(HttpClientTest, SendsWhatABrowserWouldRead) {
  std::string target;
  srv.server().Get(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    // The raw target is recorded, before any decoding by the server, so %20 and %22 can be
    // compared as they were sent.
    target = req.target;
    res.set_content("found", "text/plain");
  });
  srv.start();
  const std::string port = std::to_string(srv.port());
  // In the third case the backslashes turn into slashes and "zarn/.." cancels out, leaving
  // /maps/q2dm1.bsp. In the second the fragment #top stays behind, since fragments are not sent.
  // The fourth has blanks and a newline around it and a shortened host.
  const struct {
    std::string url;
    const char* target;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/zarn/a b.pak", "/zarn/a%20b.pak"},
      {"HTTP://127.0.0.1:" + port + "/x?q=a b&r=\"1\"#top", "/x?q=a%20b&r=%221%22"},
      {"http:\\\\127.0.0.1:" + port + "\\zarn\\..\\maps\\q2dm1.bsp", "/maps/q2dm1.bsp"},
      {" http://127.1:" + port + "/trimmed\n ", "/trimmed"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so a target left from the previous request cannot satisfy the
    // comparison.
    target.clear();
    auto head = Client("t", short_limits).get(c.url);
    ASSERT_TRUE(head.ok()) << c.url << ": " << head.error();
    EXPECT_EQ(head.value().text().value(), "found");
    EXPECT_EQ(target, c.target) << c.url;
  }
}

TEST(HttpClient, ConnectionRefused) {
  // Only a port with no listener is needed, so no server is started.
  const int port = zarn::testing::LoopbackServer::closed_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto head = Client("t").get(url);
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error(), "error sending request for url (" + url + "): Connection refused");
}

TEST_F(HttpClientTest, HeadLimit) {
  srv.server().Get("/slow-head", [&](const httplib::Request&, httplib::Response& res) {
    srv.stall(3s);
    res.set_content("late", "text/plain");
  });
  srv.start();
  // The server would answer after 3 s; the 500 ms limit must end the wait first.
  auto head = Client("t", short_limits).get(srv.url("/slow-head"));
  ASSERT_FALSE(head.ok());
  // Running out of time before the head counts as a failure to send; the same timeout during the
  // body is reported as a decoding error.
  EXPECT_EQ(head.error(), "error sending request for url (" + srv.url("/slow-head") + "): operation timed out");
}

// The two limits are separate: a body slower than the head limit but within its own limit passes,
// one that stalls past the body limit fails.
TEST_F(HttpClientTest, BodyLimitIsSeparateFromHeadLimit) {
  // Builds a handler for a given pause. The pause is captured by value because the parameter is
  // gone once dribble returns, long before a request arrives.
  auto dribble = [&](std::chrono::milliseconds pause) {
    return [&, pause](const httplib::Request&, httplib::Response& res) {
      // Announces 8 bytes and sends them as two halves. The provider is called with offset 0, then
      // 4, so the pause falls after "abcd" and the head is already out when the stall begins.
      res.set_content_provider(8, "text/plain", [&, pause](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 4) srv.stall(pause);
        sink.write(offset == 0 ? "abcd" : "efgh", 4);
        return true;
      });
    };
  };
  srv.server().Get("/slowish", dribble(800ms));
  srv.server().Get("/stalls", dribble(3000ms));
  srv.start();
  // 800 ms is past the head limit of 400 but within the body limit of 1500, so /slowish would fail
  // if the head limit also covered the body. The 3000 ms stall exceeds the body limit.
  Client client("t", Limits{400ms, 1500ms});

  auto ok = client.get(srv.url("/slowish"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  auto text = ok.value().text();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "abcdefgh");

  auto stalled = client.get(srv.url("/stalls"));
  // The head arrives before the stall, so get succeeds and the failure shows only when the body is
  // read.
  ASSERT_TRUE(stalled.ok()) << stalled.error();
  auto cut = stalled.value().text();
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "error decoding response body for url (" + srv.url("/stalls") + "): operation timed out");
}

TEST_F(HttpClientTest, ConnectionClosedMidBody) {
  srv.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    // Promises 100000 bytes, sends 1000 and gives up, so the client sees the connection end well
    // short of the announced length.
    res.set_content_provider(100000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
      std::string part(1000, 'x');
      sink.write(part.data(), part.size());
      return false;  // drops the connection
    });
  });
  srv.start();
  auto head = Client("t", short_limits).get(srv.url("/cut"));
  ASSERT_TRUE(head.ok()) << head.error();
  uint64_t seen = 0;
  // The sink returns nullopt to go on; a string would stop the transfer with that text as the
  // error.
  auto body = head.value().stream([&](std::string_view chunk) -> std::optional<std::string> {
    seen += chunk.size();
    return std::nullopt;
  });
  ASSERT_FALSE(body.ok());
  EXPECT_TRUE(body.error().starts_with("error decoding response body for url (" + srv.url("/cut") + "): "))
      << body.error();
  EXPECT_LT(seen, 100000u);
}

TEST_F(HttpClientTest, StreamsInChunksAndStopsOnSinkError) {
  // 3 << 20 is 3145728 bytes, large enough that the body should reach the sink in several pieces.
  const std::string big(3 << 20, 'z');
  srv.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  srv.start();
  Client client("t");

  auto head = client.get(srv.url("/big"));
  ASSERT_TRUE(head.ok()) << head.error();
  size_t total = 0, largest = 0;
  auto body = head.value().stream([&](std::string_view chunk) -> std::optional<std::string> {
    total += chunk.size();
    largest = std::max(largest, chunk.size());
    return std::nullopt;
  });
  ASSERT_TRUE(body.ok()) << body.error();
  // On success stream gives the number of bytes passed on, which has to agree with the sink's own
  // count.
  EXPECT_EQ(body.value(), big.size());
  EXPECT_EQ(total, big.size());
  // If the whole body were gathered first and handed over once, largest would equal the full size.
  EXPECT_LT(largest, big.size());

  auto again = client.get(srv.url("/big"));
  ASSERT_TRUE(again.ok());
  auto stopped = again.value().stream([](std::string_view) -> std::optional<std::string> {
    return "No space left on device (os error 28)";
  });
  ASSERT_FALSE(stopped.ok());
  // The sink's text comes back unchanged, without the kind and address put before network errors,
  // so a failure to write is not taken for one of the transfer.
  EXPECT_EQ(stopped.error(), "No space left on device (os error 28)");
}

TEST_F(HttpClientTest, EmptyBody) {
  srv.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  srv.start();
  auto head = Client("t", short_limits).get(srv.url("/empty"));
  ASSERT_TRUE(head.ok()) << head.error();
  auto text = head.value().text();
  ASSERT_TRUE(text.ok()) << text.error();
  // A body of no bytes is a success with an empty string, not an error.
  EXPECT_EQ(text.value(), "");
}

}  // namespace

namespace {

// The environment's proxy takes the request: a loopback server stands in for it.
TEST(HttpClientProxy, EnvironmentProxyIsUsed) {
  zarn::testing::LoopbackServer proxy;
  std::string target;
  proxy.server().Get(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    target = req.target;
    res.set_content("via proxy", "text/plain");
  });
  proxy.start();
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  // Names under .invalid never resolve, so an answer can come only through the proxy.
  auto head = Client("t", Limits{2s, 2s}).get("http://zarn.invalid/version.json");
  ::unsetenv("http_proxy");
  // The variable belongs to the whole process. It is unset before the first ASSERT, whose early
  // return would otherwise leave it in place for later tests.
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value().text().value(), "via proxy");
  // A client sends a proxy the whole address as the target; a direct request would carry only
  // /version.json.
  EXPECT_EQ(target, "http://zarn.invalid/version.json");
}

// HTTPS is verified: a certificate that no system authority signed is refused.
TEST(HttpClientTls, UntrustedCertificateIsRefused) {
  zarn::testing::TlsLoopbackServer tls;
  // Without a certificate the request would fail for another reason and the test would prove
  // nothing.
  ASSERT_TRUE(tls.made());
  bool reached = false;
  tls.server().Get("/x", [&](const httplib::Request&, httplib::Response& res) {
    reached = true;
    res.set_content("secret", "text/plain");
  });
  tls.start();
  const std::string url = tls.url("/x");
  auto head = Client("t", Limits{3s, 3s}).get(url);
  ASSERT_FALSE(head.ok());
  EXPECT_TRUE(head.error().starts_with("error sending request for url (" + url + "): ")) << head.error();
  // The word sets this failure apart from a refused connection or a timeout, which share the same
  // prefix.
  EXPECT_NE(head.error().find("certificate"), std::string::npos) << head.error();
  // The handler never ran, so the client broke off in the handshake, before any request was sent.
  EXPECT_FALSE(reached);
}

}  // namespace
