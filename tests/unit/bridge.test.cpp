// Routing of page calls: capability check and services on the calling thread, the
// application's commands one at a time, in order, on the command thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bridge.h"

namespace {

using namespace std::chrono_literals;

struct Answer {
  bool ok;
  std::string json;
};

// Collects answers from any thread.
struct Answers {
  // Guards got, which the command thread may fill while the test's thread reads it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Answer> got;
  // The resolver keeps a pointer to this object, so an Answers must outlive every call made with
  // it, including calls still queued on a command thread.
  plat::Resolver resolver() {
    return plat::Resolver([this](bool ok, std::string json) {
      std::lock_guard lk(mu);
      got.push_back({ok, std::move(json)});
      cv.notify_all();
    });
  }
  // Blocks until n answers are in. The predicate is tested first, so answers that came before the
  // call count too. After 5 seconds it records a failure and still returns, possibly with fewer
  // than n entries, so check the size before indexing where that matters. The result is a copy
  // made under the lock.
  std::vector<Answer> wait(size_t n) {
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, 5s, [&] { return got.size() >= n; }));
    return got;
  }
};

// A service that answers with the command's own name and keeps the call, so a test can look at the
// payload, scopes and label it was given.
struct Recorder : plat::Plugin {
  std::string n;
  std::vector<plat::PluginCall> calls;
  explicit Recorder(std::string name) : n(std::move(name)) {}
  std::string name() const override { return n; }
  bool handle(plat::PluginCall&& call) override {
    // Returns without answering or recording: the "not found" text that the test expects has to
    // come from the router.
    if (call.command == "unknown") return false;
    // Answer first, then move: after the move into calls, the command and the resolver can no
    // longer be used through call.
    call.resolver.resolve("\"" + call.command + "\"");
    calls.push_back(std::move(call));
    return true;
  }
};

// Grants for the label "main". "plugin:window|maximize" is left out to get the refusal, while
// "plugin:gone|thing" is granted although no test registers a service "gone", so that the lookup
// after the permission check is reached.
plat::ResolvedCapability capability() {
  plat::ResolvedCapability cap;
  plat::Grant main_only{true, {"main"}, {}, std::nullopt};
  // The trailing 1 is the key into command_scopes filled below; main_only has nullopt there and so
  // carries no scope of its own.
  plat::Grant scoped{true, {"main"}, {}, 1};
  cap.allowed["plugin:window|minimize"] = {main_only};
  cap.allowed["plugin:window|unknown"] = {main_only};
  cap.allowed["plugin:http|fetch"] = {scoped};
  cap.allowed["plugin:gone|thing"] = {main_only};
  cap.command_scopes[1].allow.push_back({{"url", std::string("https://**")}});
  return cap;
}

// The resolver inside the result refers to a, and the label defaults to the one that capability()
// grants.
plat::Invoke call(const std::string& name, Answers& a, std::string label = "main") {
  return plat::Invoke{name, plat::Payload::from_json(R"({"k":1})"), a.resolver(), std::move(label)};
}

TEST(Bridge, ServiceCallsAreCheckedThenHandedToTheirService) {
  auto cap = capability();
  Recorder window("window"), http("http");
  plat::CommandThread commands;
  // No application handler is given: every name in the cases starts with "plugin:" and is settled
  // by the check or by a service.
  plat::Router router(cap, {{"window", &window}, {"http", &http}}, nullptr, commands);
  Answers a;
  struct Case {
    std::string name, label;
    bool local;
    bool ok;
    std::string json;
  } cases[] = {
      {"plugin:window|minimize", "main", true, true, R"("minimize")"},
      {"plugin:window|maximize", "main", true, false, R"("Command plugin:window|maximize not allowed by ACL")"},
      {"plugin:window|minimize", "other", true, false, R"("Command plugin:window|minimize not allowed by ACL")"},
      {"plugin:window|minimize", "main", false, false, R"("Command plugin:window|minimize not allowed by ACL")"},
      {"plugin:window|unknown", "main", true, false, R"("Command plugin:window|unknown not found")"},
      {"plugin:gone|thing", "main", true, false, R"("Command plugin:gone|thing not found: no service \"gone\"")"},
      {"plugin:http|fetch", "main", true, true, R"("fetch")"},
  };
  for (const auto& c : cases) {
    plat::Invoke i = call(c.name, a, c.label);
    router.route(std::move(i), c.local);
  }
  // Services answer on the calling thread: everything is in already.
  auto got = a.wait(std::size(cases));
  // Answers carry no name, so they are matched by position. That works because each route() call
  // has answered before the next one starts.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name + " from " + cases[i].label);
    EXPECT_EQ(got[i].ok, cases[i].ok);
    EXPECT_EQ(got[i].json, cases[i].json);
  }
  ASSERT_EQ(http.calls.size(), 1u);
  // Scope 1 was resolved to its entry: the one allow rule set in capability() arrives with the
  // call.
  ASSERT_TRUE(http.calls[0].scopes.command);
  EXPECT_EQ(http.calls[0].scopes.command->allow.size(), 1u);
  EXPECT_EQ(http.calls[0].payload.json, R"({"k":1})");
  EXPECT_EQ(http.calls[0].window_label, "main");
  // Of the five window cases one is recorded: three are refused before the service, and "unknown"
  // returns before it is stored.
  EXPECT_EQ(window.calls.size(), 1u);
}

TEST(Bridge, CommandsRunOneAtATimeInOrderOffTheCallingThread) {
  auto cap = capability();
  Answers a;  // outlives the command thread, which answers into it
  plat::CommandThread commands;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<std::string> order;
  // most is the highest number of handlers seen inside at once. If "b" started while "slow" waits,
  // running would reach 2 and most would keep it.
  int running = 0, most = 0;
  const auto caller = std::this_thread::get_id();
  bool off_caller = true;
  plat::Router router(cap, {}, [&](plat::Invoke&& c) {
    {
      std::lock_guard lk(mu);
      most = std::max(most, ++running);
      off_caller = off_caller && std::this_thread::get_id() != caller;
    }
    // Waits without holding mu. With the lock held, a second handler would block on it and the
    // overlap this test looks for would stay hidden.
    if (c.command == "slow") released.wait();
    {
      std::lock_guard lk(mu);
      order.push_back(c.command);
      --running;
    }
    // Returns without answering, which leaves the refusal to the router; its text is checked below
    // as got[2].
    if (c.command == "missing") return false;
    c.resolver.resolve("\"" + c.command + "\"");
    return true;
  }, commands);
  for (const char* n : {"slow", "b", "missing", "c"}) router.route(call(n, a), true);
  // The slow command holds the command thread, not the caller.
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lk(a.mu);
    // Nothing may be answered yet, not even "b": it is queued behind "slow", which waits for
    // release.
    EXPECT_TRUE(a.got.empty());
  }
  release.set_value();
  auto got = a.wait(4);
  // order, most and off_caller are read without mu. The last write to them comes before the fourth
  // answer, and wait() has taken the lock under which that answer was stored.
  EXPECT_EQ(order, (std::vector<std::string>{"slow", "b", "missing", "c"}));
  EXPECT_EQ(most, 1);
  EXPECT_TRUE(off_caller);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2].json, R"("Command missing not found")");
  EXPECT_FALSE(got[2].ok);
  EXPECT_EQ(got[3].json, R"("c")");
}

TEST(Bridge, BytesReachTheHandlerUnchanged) {
  auto cap = capability();
  Answers a;  // outlives the command thread, which answers into it
  plat::CommandThread commands;
  std::promise<plat::Payload> seen;
  plat::Router router(cap, {}, [&](plat::Invoke&& c) {
    // Stores a copy, so c is still whole for the answer. A promise can be set once, so a second
    // delivery would throw.
    seen.set_value(c.payload);
    c.resolver.resolve("null");
    return true;
  }, commands);
  // Values that text handling would cut or change: a NUL at each end, a line feed, and 0xff, which
  // is not valid UTF-8.
  std::vector<uint8_t> bytes{0, 1, 0xff, '\n', 0};
  router.route(plat::Invoke{"upload", plat::Payload::from_bytes(bytes), a.resolver(), "main"}, true);
  auto p = seen.get_future().get();
  EXPECT_TRUE(p.is_bytes);
  EXPECT_EQ(p.bytes, bytes);
  // The handler answers after it hands the payload over: the call is done only then.
  auto got = a.wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].json, "null");
}

TEST(Bridge, StopWaitsForNoQueuedJob) {
  plat::CommandThread commands;
  std::atomic<int> ran{0};
  std::promise<void> started, release;
  // The first job reports that it runs and then holds the thread, so the second is certain to be
  // still queued when the stop is asked for.
  commands.post([&] {
    started.set_value();
    release.get_future().wait();
    ++ran;
  });
  commands.post([&] { ++ran; });
  // Without this wait the stop could come before the first job is taken up, and the count of 1 at
  // the end would no longer be certain.
  started.get_future().wait();
  // A false result still counts as a stop request: from here on the queued job is dropped and new
  // ones are refused. The caller has to ask again until the thread can be joined.
  EXPECT_FALSE(commands.stop_if_idle());  // busy: cannot be joined now
  release.set_value();
  commands.post([&] { ++ran; });          // refused after stop
  // Idle once the running job has returned, however late the thread gets to it.
  bool joined = false;
  // The thread needs a moment to return from the job after release, so the stop is retried, for 5
  // seconds at most, instead of being expected at once.
  for (auto until = std::chrono::steady_clock::now() + 5s; !joined && std::chrono::steady_clock::now() < until;
       std::this_thread::yield())
    joined = commands.stop_if_idle();
  EXPECT_TRUE(joined);
  EXPECT_EQ(ran.load(), 1);  // the queued job was dropped
}

TEST(BridgeJson, QuoteAndUnquote) {
  struct Case {
    std::string text, literal;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nfeed\ttab\r", R"("line\nfeed\ttab\r")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"ñ±ü €", "\"ñ±ü €\""},
  };
  // Each pair is checked both ways. The text with a NUL is built with its length, 5, because a
  // plain literal would end at the NUL.
  for (const auto& c : cases) {
    EXPECT_EQ(plat::json_quote(c.text), c.literal);
    EXPECT_EQ(plat::json_unquote(c.literal), c.text);
  }
  // What the page's JSON.stringify may write besides.
  EXPECT_EQ(plat::json_unquote(R"("\u00f1\/\b\f")"), "ñ/\b\f");
  // A surrogate pair is joined into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four
  // bytes in UTF-8.
  EXPECT_EQ(plat::json_unquote(R"("\ud83d\ude00")"), "\xF0\x9F\x98\x80");
  // Half a pair does not fail the text; it becomes U+FFFD, the replacement character.
  EXPECT_EQ(plat::json_unquote(R"("\ud83d")"), "\xEF\xBF\xBD");
  for (const char* bad : {"", "\"", "plain", R"("a)", R"("\")", R"("\x")", R"("\u12")", "\"a\"b\"", "\"tab\there\""})
    EXPECT_FALSE(plat::json_unquote(bad)) << bad;
}

TEST(BridgeChannel, References) {
  EXPECT_EQ(plat::parse_channel_ref("__CHANNEL__:7"), 7u);
  // The largest 64-bit value is still read. One more, the last of the bad texts, has to give 0 and
  // not wrap around. 0 stands for "not a reference", so it cannot serve as a channel number.
  EXPECT_EQ(plat::parse_channel_ref("__CHANNEL__:18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "__CHANNEL__:", "__CHANNEL__:x", "__CHANNEL__:-1", "CHANNEL:1", "__CHANNEL__:1 ",
                          "__CHANNEL__:18446744073709551616"})
    EXPECT_EQ(plat::parse_channel_ref(bad), 0u) << bad;
}

}  // namespace

namespace {

TEST(BridgeMessage, TheTwoFormsOfACall) {
  // A call is the name as a JSON string, a line feed, the token, a line feed and the payload. The
  // "\\n" inside the payload is an escape of two characters, not a line end.
  auto json = plat::parse_call_message("\"query_server\"\ntok\n{\"ip\":\"1.2.3.4\",\"note\":\"a\\nb\"}");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->command, "query_server");
  EXPECT_EQ(json->token, "tok");
  EXPECT_FALSE(json->payload.is_bytes);
  EXPECT_EQ(json->payload.json, "{\"ip\":\"1.2.3.4\",\"note\":\"a\\nb\"}");

  // A name that itself holds a line feed or quotes stays whole.
  auto odd = plat::parse_call_message("\"a\\nb \\\"c\\\"\"\nt\n{}");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->command, "a\nb \"c\"");
  EXPECT_EQ(odd->token, "t");

  std::vector<uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  // A leading "#" marks a payload of bytes. All 256 values are sent, so the line feed among them
  // also shows that the payload is not split at further line ends.
  auto bytes = plat::parse_call_message("#\"upload\"\ntok\n" + plat::bytes_to_binary_string(all));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->command, "upload");
  EXPECT_EQ(bytes->token, "tok");
  EXPECT_TRUE(bytes->payload.is_bytes);
  EXPECT_EQ(bytes->payload.bytes, all);
  // Nothing after the token's line is a valid payload of zero bytes, not a failed parse.
  EXPECT_EQ(plat::parse_call_message("#\"empty\"\nt\n")->payload.bytes, std::vector<uint8_t>{});

  // Without the token's line the name is still read, so that the refusal can name it.
  auto bare = plat::parse_call_message("\"plugin:shell|spawn\"\n{}");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->command, "plugin:shell|spawn");
  EXPECT_EQ(bare->token, "");
  EXPECT_EQ(bare->payload.json, "{}");

  // In order: a name without quotes and no line feed, a name with nothing after it, an unquoted
  // name, then two bad byte payloads. \xC4\x80 is U+0100, the first code point too large for a
  // byte, and \xC3 opens a two-byte sequence that does not end.
  for (std::string_view bad : {std::string_view("no name"), std::string_view("\"x\""), std::string_view("x\nt\n{}"),
                               std::string_view("#\"b\"\nt\n\xC4\x80"), std::string_view("#\"b\"\nt\n\xC3")})
    EXPECT_FALSE(plat::parse_call_message(bad)) << bad;
}

TEST(BridgeSender, OnlyTheTokenOfTheApplicationsOwnPage) {
  const std::string token(64, 'a');
  const struct {
    std::string sent, view;
    bool from_app;
  } cases[] = {
      {token, "zarn://localhost/index.html", true},
      {token, "zarn://localhost", true},
      {std::string(63, 'a') + "b", "zarn://localhost/index.html", false},
      {std::string(63, 'a'), "zarn://localhost/index.html", false},
      {token + "a", "zarn://localhost/index.html", false},
      {"", "zarn://localhost/index.html", false},
      {token, "about:blank", false},
      {token, "about:srcdoc", false},
      {token, "zarn://localhost.evil/", false},
      {token, "http://127.0.0.1/", false},
      {token, "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::from_app_document(c.sent, token, c.view), c.from_app) << c.sent << " on " << c.view;
  // Both tokens are empty and so equal; comparing them alone would accept this sender.
  EXPECT_FALSE(plat::from_app_document("", "", "zarn://localhost/"));  // no token set: nobody
}

TEST(BridgeSender, AnotherSenderIsRefusedWhateverTheName) {
  auto cap = capability();
  Recorder window("window");
  plat::CommandThread commands;
  int handled = 0;
  plat::Router router(cap, {{"window", &window}}, [&](plat::Invoke&& c) {
    ++handled;
    c.resolver.resolve("null");
    return true;
  }, commands);
  Answers a;
  const char* names[] = {"plugin:window|minimize", "file_exists", "plugin:window|maximize", "nope"};
  // The names are a granted service command, an application command, one without a grant and an
  // unknown one. With false as the origin all four get the same refusal, so the answer does not
  // tell which of them exist.
  for (const char* n : names) router.route(call(n, a), false);
  auto got = a.wait(std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_FALSE(got[i].ok);
    EXPECT_EQ(got[i].json, plat::json_quote(std::string("Command ") + names[i] + " not allowed by ACL"));
  }
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(window.calls.empty());
}

}  // namespace
