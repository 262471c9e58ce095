/*
 * Drives the HTTP plugin through its commands as a caller would, against a cpp-httplib server on
 * loopback. A request takes three calls: fetch checks the arguments and scope and answers with an
 * id, fetch_send answers with the head as JSON, and fetch_read_body answers with the body as a
 * Base64 string. The two cancel commands end a request at either of the later stages. Cookies
 * outlive a plugin object through a jar file in the host's data folder, so the jar tests call
 * on_exit before they look at the file.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/services/json.h"
#include "platform/services/services.h"
#include "service_host.h"
#include "tools/fixtures/connect_proxy.h"
#include "unit/tls_loopback.h"

namespace {

using namespace testing_host;
namespace js = plat::services::json;

// A loopback server with the few behaviours the fetch service must get right.
class Server {
 public:
  // Registers the routes first, then binds and starts listening, and returns only once the server
  // runs, so a test can connect at once.
  Server() {
    srv_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Test", "yes");
      // The byte FF is never valid in UTF-8, so this body survives only if it is carried as bytes
      // and not as text.
      res.set_content("hello \xff bytes", "text/plain");
    });
    srv_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      // Joins what arrived with bars, so one comparison covers the method, the custom header and
      // the body.
      res.set_content(req.method + "|" + req.get_header_value("X-Zarn") + "|" + req.body, "text/plain");
    });
    srv_.Delete("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method, "text/plain");
    });
    srv_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    srv_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no", "text/plain");
    });
    srv_.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
      // Max-Age gives the cookie an hour to live, long enough for a second plugin to send it
      // again.
      res.set_header("Set-Cookie", "session=abc123; Path=/; Max-Age=3600; HttpOnly");
      res.set_content("ok", "text/plain");
    });
    srv_.Get("/cookie", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    // Reports its arrival, then holds the answer until release() or for 10 s at most. The wait
    // gives up the mutex while it sleeps, which is what lets release() take it.
    srv_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      slow_arrived_ = true;
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
      res.set_content("late", "text/plain");
    });
    // One chunk, then nothing until released; not text, which the server would compress and hold.
    srv_.Get("/stalled-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        sink.write("first", 5);
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
        sink.done();
        return true;
      });
    });
    // Binding comes before the thread starts, so port_ is set before anything can read it and
    // url() is valid once the constructor returns.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The order matters: release() first wakes handlers that would otherwise sit out their 10 s,
  // stop() then ends the listening loop, and only after that can join() return. Destroying a
  // thread that was not joined would end the program.
  ~Server() {
    release();
    srv_.stop();
    thread_.join();
  }
  // Works once for good: released_ is not reset, so later requests to the waiting routes are
  // answered without delay. Setting it under the mutex keeps a handler from missing the wake-up
  // between its check and its sleep.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Returns at once if the request has already arrived. It has no time limit, so a /slow request
  // must be under way before this is called.
  void wait_for_slow_request() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slow_arrived_; });
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  // Guards released_ and slow_arrived_, which server handlers and the test use from different
  // threads.
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool slow_arrived_ = false;
};

// Sorted because a directory is listed in no fixed order. Hidden names are included, so a leftover
// temporary file would show.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override { http_->setup(host_); }
  // Some tests have already called on_exit on the same plugin, so it has to bear a second call.
  void TearDown() override { http_->on_exit(); }

  // The answer to fetch is the bare id, such as 3, kept as text to be pasted into later payloads.
  // A refusal is only recorded as a failure and the test runs on, with "0" standing in when the
  // command is not offered.
  std::string rid_of(const std::string& config) {
    auto a = call(*http_, "fetch", config);
    EXPECT_TRUE(a && a->ok) << (a ? a->json : "not offered");
    return a ? a->json : "0";
  }
  // The id goes in unquoted, as a JSON number. The answer is dereferenced unchecked, so the
  // command must be one the plugin offers.
  Answer send(const std::string& rid) { return *call(*http_, "fetch_send", "{\"rid\":" + rid + "}"); }
  // The body as bytes, or the rejection text.
  std::string body(const std::string& rid) {
    auto a = *call(*http_, "fetch_read_body", "{\"rid\":" + rid + "}");
    // The rejection keeps its JSON quotes, which is why the tests compare it with quoted(...).
    if (!a.ok) return "rejected " + a.json;
    // Cuts off the two JSON quotes; no unescaping is done, so the Base64 text must come without
    // escapes.
    auto text = a.json.substr(1, a.json.size() - 2);
    return js::base64_decode(text).value_or("<not base64>");
  }
  // A call on `rid` whose answer may come later.
  std::future<Answer> call_later(const std::string& command, const std::string& rid) {
    // Gives back the future instead of waiting on it, so the test can cancel the request while the
    // call is open.
    auto answer = start_call(*http_, command, "{\"rid\":" + rid + "}");
    EXPECT_TRUE(answer.has_value());
    return answer ? std::move(*answer) : std::promise<Answer>().get_future();  // unoffered: a broken promise
  }

  // The order of these members counts. host_ is built from the path of data_, and as members are
  // destroyed in reverse, the plugin goes first, while its host, its folder and the server still
  // exist.
  Server server_;
  TempDir data_;
  FakeHost host_{(data_.path() / "io.morvik.zarn").string()};
  std::unique_ptr<plat::Plugin> http_ = plat::services::make_http();
};

TEST_F(Fetch, GetAnswersHeadThenBody) {
  auto rid = rid_of("{\"method\":\"GET\",\"url\":" + quoted(server_.url("/hello")) + ",\"headers\":[]}");
  auto head = send(rid);
  ASSERT_TRUE(head.ok) << head.json;
  EXPECT_NE(head.json.find("\"status\":200,\"statusText\":\"OK\""), std::string::npos) << head.json;
  // The server sent "X-Test"; the head lists header names in lower case.
  EXPECT_NE(head.json.find("[\"x-test\",\"yes\"]"), std::string::npos) << head.json;
  EXPECT_NE(head.json.find("\"url\":" + quoted(server_.url("/hello"))), std::string::npos) << head.json;
  EXPECT_EQ(body(rid), "hello \xff bytes");  // bytes as sent, not text
}

TEST_F(Fetch, MethodHeadersAndBodyAreSent) {
  // The explicit length of 10 keeps the zero byte in the data. In the echo, "POST|v 1|" adds 9
  // bytes in front, hence the 19 in the comparison below.
  const std::string data = js::base64_encode(std::string("a\0b{\"x\":1}", 10));
  auto rid = rid_of("{\"method\":\"POST\",\"url\":" + quoted(server_.url("/echo")) +
                    ",\"headers\":[[\"X-Zarn\",\"v 1\"],[\"Content-Type\",\"application/octet-stream\"]],\"data\":" +
                    quoted(data) + "}");
  auto head = send(rid);
  EXPECT_NE(head.json.find("\"status\":201,\"statusText\":\"Created\""), std::string::npos) << head.json;
  EXPECT_EQ(body(rid), std::string("POST|v 1|a\0b{\"x\":1}", 19));

  // Leaves out both headers and data, which are optional.
  auto del = rid_of("{\"method\":\"DELETE\",\"url\":" + quoted(server_.url("/echo")) + "}");
  send(del);
  EXPECT_EQ(body(del), "DELETE");
}

TEST_F(Fetch, RedirectsAndErrorStatuses) {
  // Without a method the request is a GET. The head describes the end of the redirect: status 200
  // and the address of /hello.
  auto rid = rid_of("{\"url\":" + quoted(server_.url("/redirect")) + "}");
  auto head = send(rid);
  EXPECT_NE(head.json.find("\"status\":200"), std::string::npos) << head.json;
  EXPECT_NE(head.json.find("\"url\":" + quoted(server_.url("/hello"))), std::string::npos) << head.json;

  auto missing = rid_of("{\"url\":" + quoted(server_.url("/missing")) + "}");
  auto h404 = send(missing);
  EXPECT_TRUE(h404.ok);  // a status is an answer, not a failure
  EXPECT_NE(h404.json.find("\"status\":404,\"statusText\":\"Not Found\""), std::string::npos) << h404.json;
  EXPECT_EQ(body(missing), "no");
}

TEST_F(Fetch, UnreachableServerRejectsTheSend) {
  // A port that was free a moment ago: nothing listens there.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is zero, so the system picks a free one. getsockname reads it back, and
  // closing the socket without ever listening leaves a port that refuses connections.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  const int port = ntohs(addr.sin_port);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto rid = rid_of("{\"url\":" + quoted(url) + "}");
  auto head = send(rid);
  EXPECT_FALSE(head.ok);
  // rfind with position 0 tests for a prefix. The opening quote is there because the rejection is
  // a JSON string; the system's cause after the address is left open.
  EXPECT_EQ(head.json.rfind("\"error sending request for url (" + url + "): ", 0), 0u) << head.json;
}

TEST_F(Fetch, ScopeAndArgumentRefusals) {
  // Refused by fetch itself, before there is an id to send. The scheme is refused whatever its
  // case, an address lacking a host or a scheme is refused too, and the message repeats the
  // address just as it was given, even when empty.
  for (const char* url : {"ftp://127.0.0.1/x", "FILE:///etc/passwd", "zarn://localhost/index.html", "http:", "//127.0.0.1/x", ""}) {
    EXPECT_EQ(call(*http_, "fetch", std::string("{\"url\":") + quoted(url) + "}"),
              (Answer{false, quoted(std::string("url not allowed on the configured scope: ") + url)}));
  }
  // The first and third cases hold line breaks, which would start new lines in the request if they
  // were passed on. A refused header is reported by its name without its value.
  const struct {
    const char* payload;
    const char* rejection;
  } cases[] = {
      {R"({"url":"http://127.0.0.1/","headers":[["X-A","1\r\nX-Injected: 1"]]})", "invalid header: X-A"},
      {R"({"url":"http://127.0.0.1/","headers":[["Bad Name","1"]]})", "invalid header: Bad Name"},
      {R"({"url":"http://127.0.0.1/","method":"GET /x HTTP/1.1\r\n"})", "invalid method: GET /x HTTP/1.1\r\n"},
      {R"({"url":"http://127.0.0.1/","headers":{"X-A":"1"}})",
       "invalid args `headers` for command `plugin:http|fetch`: expected a list of [name, value] pairs"},
      {R"({"url":"http://127.0.0.1/","data":"***"})",
       "invalid args `data` for command `plugin:http|fetch`: expected Base64 text"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(*http_, "fetch", c.payload), (Answer{false, plat::json_quote(c.rejection)})) << c.payload;
  // An id that was never handed out is rejected with a message and not left unanswered.
  EXPECT_EQ(send("999"), (Answer{false, quoted("no request with id 999")}));
}

TEST_F(Fetch, SchemeAndHostMatchTheScopeAsAUrlParserWritesThem) {
  // Fetched as parsed: the response's address is the normalised one.
  for (const std::string scheme : {"HTTP", "hTTp"}) {
    const std::string url = scheme + server_.url("/hello").substr(4);
    auto rid = rid_of("{\"url\":" + quoted(url) + "}");
    auto head = send(rid);
    ASSERT_TRUE(head.ok) << head.json;
    EXPECT_NE(head.json.find("\"url\":" + quoted(server_.url("/hello"))), std::string::npos) << head.json;
    EXPECT_EQ(body(rid), "hello \xff bytes");
  }
  // A scope naming a host: its case does not matter, the rest of the address does.
  plat::ScopeRecord rec;
  // The pattern covers one host and everything below /zarn/. A longer host that merely begins with
  // the same letters does not match, nor does the path in another case.
  rec.allow.push_back({{"url", std::string("https://example.org/zarn/*")}});
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.org/zarn/a", true},
      {"HTTPS://EXAMPLE.ORG/zarn/a", true},
      {"https://Example.Org/zarn/a", true},
      {"https://example.org/ZARN/a", false},
      {"https://example.org.evil/zarn/a", false},
  };
  for (const auto& c : cases) {
    // Passes the scope along with this single call. Only fetch is called, with no fetch_send after
    // it, so the test needs no answer from the named host.
    auto answer = start_call(*http_, "fetch", "{\"url\":" + quoted(c.url) + "}", plat::CallScopes{&rec, nullptr});
    ASSERT_TRUE(answer.has_value());
    const Answer a = answer->get();
    EXPECT_EQ(a.ok, c.allowed) << c.url << " " << a.json;
    if (!c.allowed) EXPECT_EQ(a.json, quoted(std::string("url not allowed on the configured scope: ") + c.url));
  }
}

TEST_F(Fetch, CookiesAreKeptInTheDataFolderForItsOwnerOnly) {
  auto set = rid_of("{\"url\":" + quoted(server_.url("/set-cookie")) + "}");
  send(set);
  EXPECT_EQ(body(set), "ok");
  auto echo = rid_of("{\"url\":" + quoted(server_.url("/cookie")) + "}");
  send(echo);
  // Only the name and value travel back; the path, age and HttpOnly attributes stay with the
  // client.
  EXPECT_EQ(body(echo), "session=abc123");
  // Ends the run before the file is examined, so that what is read is what this plugin leaves
  // behind.
  http_->on_exit();
  const auto jar = data_.path() / "io.morvik.zarn" / ".cookies";
  EXPECT_NE(read_file(jar).find("abc123"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(jar.c_str(), &st), 0);
  // Read and write for the owner and nothing for anyone else, since the jar holds session values.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(jar.parent_path()), std::vector<std::string>{".cookies"});  // no temporary left

  // The next run sends what the last one kept.
  auto next = plat::services::make_http();
  // Same host, hence the same data folder, but a new plugin object: the cookie can reach it only
  // through the file. Its ids are its own, so the rid has to come from this plugin's fetch.
  next->setup(host_);
  auto again = *call(*next, "fetch", "{\"url\":" + quoted(server_.url("/cookie")) + "}");
  call(*next, "fetch_send", "{\"rid\":" + again.json + "}");
  auto sent = *call(*next, "fetch_read_body", "{\"rid\":" + again.json + "}");
  next->on_exit();
  EXPECT_EQ(js::base64_decode(sent.json.substr(1, sent.json.size() - 2)), "session=abc123");
}

// A link at the jar's path is replaced, never followed: the file it names keeps its mode
// and its content through the start and a fetch that sets a cookie.
TEST_F(Fetch, CookieJarLinkIsNotFollowed) {
  // The plugin made by SetUp uses the same folder, so it is finished before the link is laid.
  http_->on_exit();
  const auto dir = data_.path() / "io.morvik.zarn";
  const auto victim = data_.path() / "victim.txt";
  write_file(victim, "keep me\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  fs::create_directories(dir);
  // Owner-only access makes the folder one the plugin accepts; in a folder open to others the jar
  // would be left alone and the link would go untested.
  fs::permissions(dir, fs::perms::owner_all);
  fs::create_symlink(victim, dir / ".cookies");

  // Assigning the new plugin destroys the old one. The link is already in place, so setup meets it
  // at the start.
  http_ = plat::services::make_http();
  http_->setup(host_);
  auto set = rid_of("{\"url\":" + quoted(server_.url("/set-cookie")) + "}");
  send(set);
  EXPECT_EQ(body(set), "ok");
  http_->on_exit();

  EXPECT_EQ(read_file(victim), "keep me\n");
  // The mode must still be the 0644 given above; had the jar's owner-only mode been applied
  // through the link, it would now be 0600.
  EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The jar is now a file of its own that holds the new cookie, so the link was replaced and the
  // cookie was not simply dropped.
  EXPECT_FALSE(fs::is_symlink(dir / ".cookies"));
  EXPECT_NE(read_file(dir / ".cookies").find("abc123"), std::string::npos);
}

// A jar folder that another user owns or may write is neither read nor written: a cookie
// planted there is not sent, and the cookies of the run stay in memory.
TEST_F(Fetch, CookieJarFolderOfAnotherUserIsNotUsed) {
  http_->on_exit();
  // Each body is followed by a bar. In an accepted folder the first request already sends
  // planted=yes and the third sends both cookies. In a refused one the first body is empty, which
  // leaves just its bar, yet the third still shows session=abc123, kept in memory.
  const struct {
    const char* what;
    fs::perms mode;
    bool other_owner;
    std::string bodies;  // of /cookie, /set-cookie, /cookie
  } cases[] = {
      {"the user's own folder is used", fs::perms::owner_all | fs::perms::group_read, false,
       "planted=yes|ok|session=abc123; planted=yes|"},
      {"writable by everyone", fs::perms::all, false, "|ok|session=abc123|"},
      {"writable by the group", fs::perms::owner_all | fs::perms::group_all, false, "|ok|session=abc123|"},
      {"owned by another user", fs::perms::owner_all, true, "|ok|session=abc123|"},
  };
  for (const auto& c : cases) {
    if (c.other_owner && ::geteuid() != 0) continue;  // only root can give a folder away
    TempDir data;
    const auto dir = data.path() / "io.morvik.zarn";
    // One tab-separated line in the Netscape cookie file format, ending in the name and the value.
    write_file(dir / ".cookies", "127.0.0.1\tFALSE\t/\tFALSE\t0\tplanted\tyes\n");
    // The mode and owner are changed after the jar is written and before the plugin starts, so
    // setup judges the folder as the case describes it.
    fs::permissions(dir, c.mode);
    if (c.other_owner) ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    FakeHost host(dir.string());
    auto http = plat::services::make_http();
    http->setup(host);
    std::string bodies;
    for (const char* path : {"/cookie", "/set-cookie", "/cookie"}) {
      auto rid = *call(*http, "fetch", "{\"url\":" + quoted(server_.url(path)) + "}");
      call(*http, "fetch_send", "{\"rid\":" + rid.json + "}");
      auto b = *call(*http, "fetch_read_body", "{\"rid\":" + rid.json + "}");
      bodies += js::base64_decode(b.json.substr(1, b.json.size() - 2)).value_or("?") + "|";
    }
    http->on_exit();
    EXPECT_EQ(bodies, c.bodies) << c.what;
    // Whether the folder counts as used is read from the expected bodies: only the accepted case
    // starts with the planted cookie. The new cookie must then be in the file in that case and
    // absent in the others.
    const bool used = c.bodies.starts_with("planted");
    EXPECT_EQ(read_file(dir / ".cookies").find("abc123") != std::string::npos, used) << c.what;
    EXPECT_EQ(entries(dir), std::vector<std::string>{".cookies"}) << c.what;
  }
}

// The remote manifest is https: through the environment's proxy the answer is the server's,
// without the proxy's own CONNECT answer.
TEST_F(Fetch, HttpsThroughAConnectProxy) {
  zarn::testing::TlsLoopbackServer tls;
  ASSERT_TRUE(tls.made());
  if (!tls.trust_as_system()) GTEST_SKIP() << "this machine allows no private mount namespace";
  // The route is added before start(), and the X-Origin header marks an answer as coming from the
  // server itself.
  tls.server().Get("/version.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Origin", "server");
    res.set_content("{\"version\":\"1\"}", "application/json");
  });
  tls.start();
  zarn::fixtures::ConnectProxy proxy;
  for (const char* v : {"no_proxy", "NO_PROXY"}) ::unsetenv(v);
  ::setenv("https_proxy", proxy.url().c_str(), 1);
  auto rid = rid_of("{\"url\":" + quoted(tls.url("/version.json")) + "}");
  auto head = send(rid);
  ::unsetenv("https_proxy");
  // The proxy variable is removed before this check, because a failed ASSERT leaves the test at
  // once and would pass the setting on to later tests.
  ASSERT_TRUE(head.ok) << head.json;
  EXPECT_NE(head.json.find("\"status\":200,\"statusText\":\"OK\""), std::string::npos) << head.json;
  EXPECT_NE(head.json.find("[\"x-origin\",\"server\"]"), std::string::npos) << head.json;
  EXPECT_EQ(head.json.find("proxy-agent"), std::string::npos) << head.json;
  EXPECT_EQ(body(rid), "{\"version\":\"1\"}");
  // One CONNECT for the server's host and port shows that the request did go through the proxy.
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(tls.port())});
}

TEST_F(Fetch, CancelEndsAWaitingRequest) {
  auto rid = rid_of("{\"url\":" + quoted(server_.url("/slow")) + "}");
  // This call stays open until the server answers or the request is cancelled, so it must not
  // block the test.
  auto f = call_later("fetch_send", rid);
  // Makes sure the request has reached the server; otherwise the cancel could come before anything
  // was sent and test another case.
  server_.wait_for_slow_request();
  EXPECT_EQ(call(*http_, "fetch_cancel", "{\"rid\":" + rid + "}"), (Answer{true, "null"}));
  // The handler holds its answer for up to 10 s, so being ready within 5 s can only come from the
  // cancel.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);  // well before the server answers
  EXPECT_EQ(f.get(), (Answer{false, quoted("the request was cancelled")}));
  server_.release();
}

TEST_F(Fetch, CancelledBodyIsNotAnswered) {
  auto rid = rid_of("{\"url\":" + quoted(server_.url("/hello")) + "}");
  send(rid);
  // The head has arrived but nobody is reading the body. Cancelling then drops the request, and
  // its id is unknown from there on.
  EXPECT_EQ(call(*http_, "fetch_cancel_body", "{\"rid\":" + rid + "}"), (Answer{true, "null"}));
  EXPECT_EQ(body(rid), "rejected " + quoted("no request with id " + rid));  // it is gone
}

TEST_F(Fetch, CancellingABodyInTransitAnswersTheWaitingRead) {
  auto rid = rid_of("{\"url\":" + quoted(server_.url("/stalled-body")) + "}");
  ASSERT_TRUE(send(rid).ok);
  auto f = call_later("fetch_read_body", rid);
  // Cannot be ready by chance: the route sends five bytes and holds back the end of the body until
  // release().
  ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // the body is not in yet
  EXPECT_EQ(call(*http_, "fetch_cancel_body", "{\"rid\":" + rid + "}"), (Answer{true, "null"}));
  // No waiting time is given, so the open read must have been answered by the time the cancel call
  // returned.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(f.get(), (Answer{false, quoted("the response body was cancelled")}));
  EXPECT_EQ(body(rid), "rejected " + quoted("no request with id " + rid));
  server_.release();
}

}  // namespace
