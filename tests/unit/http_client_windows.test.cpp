// The WinHTTP client against a Winsock server of the test on 127.0.0.1. TLS is tried only
// as far as the handshake: wine's certificate chains did not take a test authority added to
// the prefix's root store, so no trusted test server can be set up. Wine may lack WinHTTP's
// message texts, so system causes are checked by their codes, and it cannot show the
// system's proxy settings (it takes none for the automatic proxy).
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "services/http_client.h"
#include "unit/winsock_http_server.h"

using namespace std::chrono_literals;
using zarn::http::Client;
using zarn::http::Limits;
using zarn::testing::WinsockHttpServer;
using Conn = WinsockHttpServer::Conn;

namespace {

// Takes the second word of the request line: for "GET /mid HTTP/1.1" the first space is at 3, so
// the path runs from 4 up to the next space and gives "/mid". A query stays part of the result. A
// head without any space comes back whole, since npos + 1 wraps to 0.
std::string path_of(const std::string& head) {
  const size_t a = head.find(' ') + 1;
  return head.substr(a, head.find(' ', a) - a);
}

// The leading line break ties the match to the start of a header line, so neither the request line
// nor the tail of a longer name can match. The name is compared with its case. The 4 skips the two
// line-break bytes before the name and the colon and space after it.
std::string header_of(const std::string& head, const std::string& name) {
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  const size_t start = at + name.size() + 4;
  return head.substr(start, head.find("\r\n", start) - start);
}

// Common setup for the tests that talk to a loopback server; each test still makes its own server
// and client.
class HttpClientWindows : public ::testing::Test {
 protected:
  // A null value removes the variable from the process, not just from the test, and nothing here
  // puts it back.
  void SetUp() override {
    // A proxy of the environment must not take the loopback requests (wine reads it).
    ::SetEnvironmentVariableW(L"http_proxy", nullptr);
    ::SetEnvironmentVariableW(L"https_proxy", nullptr);
  }
};

TEST_F(HttpClientWindows, SendsUserAgentAndDecodesTheCharset) {
  // Declared before the server, whose handler writes to it by reference, so it is destroyed after
  // the server.
  std::string agent;
  WinsockHttpServer srv([&](const std::string& head, Conn& c) {
    agent = header_of(head, "User-Agent");
    // The literal is split because the "a" after \xF1 is a hex digit and would be read as part of
    // the escape. The single byte F1 is ñ in ISO-8859-1 and must come out as the UTF-8 pair C3 B1.
    c.answer(200, "OK", "ma\xF1" "ana", "Content-Type: text/html; charset=ISO-8859-1\r\n");
  });
  auto head = Client("ZarnLauncher/1.0").get(srv.url("/page?x=1#frag"));
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value().status(), 200);
  EXPECT_TRUE(head.value().success());
  EXPECT_EQ(head.value().status_text(), "200 OK");
  // The odd case checks that header lookup ignores the case of the name.
  EXPECT_EQ(head.value().header("content-TYPE"), "text/html; charset=ISO-8859-1");
  auto text = head.value().text();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "ma\xC3\xB1" "ana");
  EXPECT_EQ(agent, "ZarnLauncher/1.0");
  EXPECT_EQ(srv.requests(), std::vector<std::string>{"GET /page?x=1 HTTP/1.1"}) << "no fragment on the wire";
}

TEST_F(HttpClientWindows, CharsetsThroughTheSystem) {
  // Bodies holding zero bytes need the explicit length, or the literal would end at the first
  // zero. Plain utf-16 takes its byte order from the leading mark, which is dropped from the text:
  // FE FF 00 68 00 69 gives "hi". In the surrogate case the bytes 00 D8 form the unit D800 with no
  // partner, so it becomes U+FFFD (EF BF BD) and the "h" after it survives.
  const struct {
    std::string bytes, content_type, text;
  } cases[] = {
      {"\xF0\xD2\xC9", "text/plain; charset=koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {std::string("h\0i\0", 4), "text/plain; charset=UTF-16LE", "hi"},
      {std::string("\0h\0i", 4), "text/plain; charset=utf-16be", "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), "text/plain; charset=utf-16", "hi"},
      {std::string("\xFF\xFEh\0i\0", 6), "text/plain; charset=utf-16", "hi"},
      {std::string("\x00\xD8h\0", 4), "text/plain; charset=utf-16le", "\xEF\xBF\xBDh"},  // lone surrogate
      {"\xCF\xF0\xE8", "text/plain; charset=windows-1251", "\xD0\x9F\xD1\x80\xD0\xB8"},
  };
  for (const auto& c : cases) EXPECT_EQ(zarn::http::decode_body(c.bytes, c.content_type), c.text) << c.content_type;
}

// The address goes on the wire in the form a browser sends: scheme and host lower-cased,
// dot segments resolved, spaces percent-encoded.
TEST_F(HttpClientWindows, AddressIsSentInItsNormalForm) {
  WinsockHttpServer srv([](const std::string&, Conn& c) { c.answer(200, "OK", "x"); });
  // The segment "a b" is cancelled by the ".." after it, leaving "/c", while the space in the
  // query stays and travels as %20.
  auto head = Client("t").get("HTTP://127.0.0.1:" + std::to_string(srv.port()) + "/a b/../c?q=1 2");
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(srv.requests(), std::vector<std::string>{"GET /c?q=1%202 HTTP/1.1"});
}

// Only a failed exchange makes the result not ok; a 404 still yields a head, and success() is what
// tells it from a 200.
TEST_F(HttpClientWindows, ErrorStatusIsAnAnswerNotAFailure) {
  WinsockHttpServer srv([](const std::string&, Conn& c) { c.answer(404, "Not Found", "nope"); });
  auto head = Client("t").get(srv.url("/gone"));
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_FALSE(head.value().success());
  EXPECT_EQ(head.value().status_text(), "404 Not Found");
}

// Followed as the Linux client follows them: relative and absolute, keeping no cookie.
TEST_F(HttpClientWindows, FollowsRedirects) {
  // Both are shared with the handler by reference, so they have to outlive the server declared
  // after them.
  std::string base, cookie;
  WinsockHttpServer srv([&](const std::string& head, Conn& c) {
    const std::string p = path_of(head);
    if (p == "/old")
      c.answer(301, "Moved Permanently", "a redirect's own body is not the answer", "Location: mid\r\nSet-Cookie: k=v\r\n");
    else if (p == "/mid") c.answer(302, "Found", "", "Location: " + base + "/new\r\n");
    else if (p == "/new") {
      cookie = header_of(head, "Cookie");
      c.answer(200, "OK", "here");
    }
    else c.answer(500, "Internal Server Error", "");
  });
  // The port is known only once the server exists, so the base is filled in afterwards. That is
  // early enough, because the handler reads it only for /mid, after the first request.
  base = "http://127.0.0.1:" + std::to_string(srv.port());
  auto head = Client("t").get(srv.url("/old"));
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value().status(), 200);
  // The address reported is that of the last hop, not the one passed to get().
  EXPECT_EQ(head.value().final_url(), srv.url("/new"));
  EXPECT_EQ(head.value().text().value(), "here");
  EXPECT_EQ(cookie, "<none>");
}

TEST_F(HttpClientWindows, RedirectFailures) {
  WinsockHttpServer srv([](const std::string& head, Conn& c) {
    const std::string p = path_of(head);
    if (p == "/to-file") c.answer(302, "Found", "", "Location: file:///C:/windows/win.ini\r\n");
    else if (p == "/to-ftp") c.answer(302, "Found", "", "Location: ftp://127.0.0.1/x\r\n");
    else c.answer(302, "Found", "", "Location: /loop\r\n");
  });
  // The error names the address first asked for, not the forbidden target. Each path costs one
  // request, which the count at the end of the test includes.
  for (const char* path : {"/to-file", "/to-ftp"}) {
    auto head = Client("t").get(srv.url(path));
    ASSERT_FALSE(head.ok()) << path;
    EXPECT_EQ(head.error(), "error following redirect for url (" + srv.url(path) + "): URL scheme is not allowed");
  }
  auto loop = Client("t").get(srv.url("/loop"));
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error(), "error following redirect for url (" + srv.url("/loop") + "): too many redirects");
  // /loop is asked for once and then ten more times, which makes 11; with the two refused schemes
  // before it the server sees 13 requests.
  EXPECT_EQ(srv.requests().size(), 2u + 11u) << "ten redirects followed, the eleventh refused";
}

TEST_F(HttpClientWindows, RefusesBadAddressesBeforeSending) {
  // Only the start of each message is compared, which leaves the parser's wording for malformed
  // input open. The length 20 in the last case keeps the zero byte and the "b" after it in the
  // address; without it the string would end at "/a" and be valid.
  const struct {
    std::string url, prefix;
  } cases[] = {
      {"ftp://127.0.0.1/file", "builder error for url (ftp://127.0.0.1/file): URL scheme is not allowed"},
      {"file:///C:/windows/win.ini", "builder error for url (file:///C:/windows/win.ini): URL scheme is not allowed"},
      {"not a url", "builder error: "},
      {"", "builder error: "},
      {std::string("http://127.0.0.1/a\0b", 20), "builder error: URL holds a NUL character"},
  };
  for (const auto& c : cases) {
    auto head = Client("t").get(c.url);
    ASSERT_FALSE(head.ok()) << c.url;
    EXPECT_TRUE(head.error().starts_with(c.prefix)) << head.error();
  }
}

TEST_F(HttpClientWindows, ConnectionRefused) {
  const std::string url = "http://127.0.0.1:" + std::to_string(WinsockHttpServer::closed_port()) + "/x";
  auto head = Client("t").get(url);
  ASSERT_FALSE(head.ok());
  // The expected cause comes from the same system lookup by code, so the comparison does not
  // depend on how the system words it.
  EXPECT_EQ(head.error(), "error sending request for url (" + url + "): " + plat::os_error_text(ERROR_WINHTTP_CANNOT_CONNECT));
}

TEST_F(HttpClientWindows, HeadLimit) {
  // The answer comes after 3 s, past the 500 ms for the head but well within the 10 s for the
  // body. Were the body limit applied to the head, get() would succeed here.
  WinsockHttpServer srv([](const std::string&, Conn& c) {
    c.stall(3s);
    c.answer(200, "OK", "late");
  });
  // A long body limit must not stretch the wait for the head.
  auto head = Client("t", Limits{500ms, 10s}).get(srv.url("/slow-head"));
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error(), "error sending request for url (" + srv.url("/slow-head") + "): operation timed out");
}

// The two limits are separate: a body slower than the head limit but within its own limit
// passes; one that stalls past the body limit fails.
TEST_F(HttpClientWindows, BodyLimitIsSeparateFromHeadLimit) {
  WinsockHttpServer srv([](const std::string& head, Conn& c) {
    // The head and half of the body leave together, so get() succeeds for both paths and any
    // timeout has to show up in text().
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nabcd");
    c.stall(path_of(head) == "/slowish" ? 800ms : 3000ms);
    c.send("efgh");
  });
  // 400 ms for the head, 1500 ms for the body. A pause of 800 ms lies between the two and must
  // pass; one of 3000 ms exceeds both and must fail.
  Client client("t", Limits{400ms, 1500ms});
  auto ok = client.get(srv.url("/slowish"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  auto text = ok.value().text();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "abcdefgh");

  auto stalled = client.get(srv.url("/stalls"));
  ASSERT_TRUE(stalled.ok()) << stalled.error();
  auto cut = stalled.value().text();
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "error decoding response body for url (" + srv.url("/stalls") + "): operation timed out");
}

TEST_F(HttpClientWindows, ConnectionClosedMidBody) {
  WinsockHttpServer srv([](const std::string&, Conn& c) {
    // The length promises 100000 bytes but 1000 are sent, so the end of the connection must count
    // as an error and not as the end of a short body.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(1000, 'x'));
  });
  auto head = Client("t", Limits{2s, 2s}).get(srv.url("/cut"));
  ASSERT_TRUE(head.ok()) << head.error();
  uint64_t seen = 0;
  // Returning nullopt asks for more; a string would stop the read with that string as its error.
  auto body = head.value().stream([&](std::string_view chunk) -> std::optional<std::string> {
    seen += chunk.size();
    return std::nullopt;
  });
  ASSERT_FALSE(body.ok());
  // The cause after the prefix is the system's and is left open.
  EXPECT_TRUE(body.error().starts_with("error decoding response body for url (" + srv.url("/cut") + "): ")) << body.error();
  EXPECT_LT(seen, 100000u);
}

TEST_F(HttpClientWindows, ChunkedBodyStreamsInPiecesAndStopsOnSinkError) {
  const std::string piece(100000, 'z');
  WinsockHttpServer srv([&](const std::string&, Conn& c) {
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    char size[16];
    // A chunk starts with its size in hex: 100000 is written as "186a0". Thirty such chunks make a
    // body of 3000000 bytes.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    for (int i = 0; i < 30; ++i)
      if (!c.send(size + piece + "\r\n")) return;
    // A chunk of size zero ends the body. It is not reached when a send fails, as may happen once
    // the client has stopped reading early.
    c.send("0\r\n\r\n");
  });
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
  EXPECT_EQ(body.value(), 30 * piece.size());
  EXPECT_EQ(total, 30 * piece.size());
  // If the whole body had been gathered before the sink was called, the largest piece would equal
  // the total.
  EXPECT_LT(largest, total);

  auto again = client.get(srv.url("/big"));
  ASSERT_TRUE(again.ok()) << again.error();
  // The sink refuses its first piece. Its text must come back unchanged, without the "error
  // decoding response body" prefix that transport failures get.
  auto stopped = again.value().stream([](std::string_view) -> std::optional<std::string> {
    return "There is not enough space on the disk. (os error 112)";
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "There is not enough space on the disk. (os error 112)");
}

// An empty body is a valid text and not an error. Reading uses the body up, though, so a second
// text() on the same response fails even when there was nothing to read.
TEST_F(HttpClientWindows, EmptyBodyAndASecondReadRefused) {
  WinsockHttpServer srv([](const std::string&, Conn& c) { c.answer(200, "OK", ""); });
  auto head = Client("t").get(srv.url("/empty"));
  ASSERT_TRUE(head.ok()) << head.error();
  auto text = head.value().text();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "");
  EXPECT_FALSE(head.value().text().ok());
}

}  // namespace

namespace {

// An https address goes through TLS: a server that answers in plain HTTP fails the
// handshake at once; its answer is never read as one.
TEST_F(HttpClientWindows, HttpsNeedsATlsPeer) {
  WinsockHttpServer srv([](const std::string&, Conn&) {});
  srv.greet("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain");
  const std::string url = "https://127.0.0.1:" + std::to_string(srv.port()) + "/x";
  auto head = Client("t", Limits{2s, 2s}).get(url);
  ASSERT_FALSE(head.ok());
  // A failed handshake belongs to sending the request, so get() itself fails and there is no head
  // to inspect.
  EXPECT_TRUE(head.error().starts_with("error sending request for url (" + url + "): ")) << head.error();
  EXPECT_EQ(head.error().find("operation timed out"), std::string::npos) << "refused, not waited out";
}

}  // namespace
