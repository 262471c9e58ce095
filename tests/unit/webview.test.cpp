// The platform on a real display: a small application run in a child process on its own
// Xvfb, driven by a page script that reports what it saw.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.h"
#include "tools/private_display.h"

namespace {

// Starts a small application in a forked child and checks, from the parent, what a page script saw
// of the bridge, the served files, channels, window calls and exit. The script below reaches the
// page through Probe's init_scripts, calls commands answered by Probe or by the invoke handler in
// child(), and hands its findings to the report command, which prints them as REPORT lines. The
// parent collects that output through a pipe until it closes or 20 seconds pass, reaps the child,
// and then compares the fields. Gate links two commands inside the child, while the thread of
// Elsewhere runs in the parent and is started after the fork.
constexpr const char* kDriver = R"JS(
window.__early = typeof window.__ZARN_IPC__;
window.addEventListener('DOMContentLoaded', async () => {
  const ipc = window.__ZARN_IPC__;
  const r = { early: window.__early };
  const err = (p) => p.then((v) => 'resolved ' + JSON.stringify(v), (e) => typeof e + ' ' + e);
  const sent = { a: 1, b: 'ñ "q"\n', c: [true, null, 2.5] };
  r.echo = JSON.stringify(await ipc.invoke('echo', sent)) === JSON.stringify(sent);
  const all = new Uint8Array(256).map((_, i) => i);
  const back = new Uint8Array(await ipc.invoke('echo', all));
  r.bytes = back.length === 256 && back.every((v, i) => v === i);
  r.notFound = await err(ipc.invoke('nope', {}));
  r.dropped = await err(ipc.invoke('drop', {}));
  r.acl = await err(ipc.invoke('plugin:probe|forbidden', {}));
  r.noService = await err(ipc.invoke('plugin:ghost|x', {}));
  r.noCommand = await err(ipc.invoke('plugin:probe|unknown', {}));
  const data = await fetch('/data.json');
  r.fetchType = data.headers.get('content-type');
  r.fetchBody = await data.text();
  const missing = await fetch('/missing.png');
  r.missingType = missing.headers.get('content-type');
  r.missingIsPage = (await missing.text()).includes('<title>probe</title>');
  r.script = window.__scriptRan === true;
  const got = [];
  let third;
  const three = new Promise((f) => (third = f));
  const id = ipc.channel((m) => {
    got.push(m);
    if (got.length === 3) third();
  });
  await ipc.invoke('plugin:probe|send', { channel: '__CHANNEL__:' + id });
  // Messages travel apart from the answer: wait for them, not for a while.
  await Promise.race([three, new Promise((f) => setTimeout(f, 5000))]);
  r.channel = JSON.stringify(got);
  r.window = await ipc.invoke('plugin:probe|window_info', {});
  // A long command holds the command thread, not the window: it ends only when a window
  // call, answered meanwhile, releases it (or after 5 s, too late to come first).
  const order = [];
  const slow = ipc.invoke('slow', {}).then(() => order.push('slow'));
  await ipc.invoke('plugin:probe|window_info', {});
  order.push('window');
  await ipc.invoke('plugin:probe|release', {});
  await slow;
  r.live = order.join(',');
  await ipc.invoke('report', r);
  // A page that would load at once if let through.
  location.href = window.__elsewhere;
  await new Promise((f) => setTimeout(f, 400));
  await ipc.invoke('report', { stayed: location.href });
  await ipc.invoke('plugin:probe|close', {});
});
)JS";

// Holds the slow command until the page releases it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  // Read and written under mu. It is never set back to false, so a slow command that starts after
  // the release does not wait at all.
  bool open = false;
};
Gate gate;

// One served file: the path the page asks for and its plain text, which child() compresses before
// handing it to the platform.
struct File {
  const char* key;
  std::string body;
};
// The test compares fetchBody with kFiles[2], so /data.json has to stay third. The module script
// runs before DOMContentLoaded, so its flag is already set when the driver looks at it.
const File kFiles[] = {
    {"/index.html", "<!doctype html><html><head><meta charset=utf-8><title>probe</title>"
                    "<script type=module src=/assets/a.js></script></head><body></body></html>"},
    {"/assets/a.js", "window.__scriptRan = true;"},
    {"/data.json", "{\"version\":\"1.0.1\",\"motd\":\"Modo CTB activado\"}"},
};

class Probe : public plat::Plugin {
 public:
  std::string name() const override { return "probe"; }
  explicit Probe(int elsewhere_port) : port_(elsewhere_port) {}
  std::vector<std::string> init_scripts() const override {
    // The port is known only at run time, so it travels in a small script of its own beside the
    // constant driver, which reads it after its first report.
    return {"window.__elsewhere = 'http://127.0.0.1:" + std::to_string(port_) + "/';", kDriver};
  }
  // handle() reaches channels and windows through this pointer, so setup has to come before the
  // first command.
  void setup(plat::Host& host) override { host_ = &host; }
  bool handle(plat::PluginCall&& c) override {
    if (c.command == "send") {
      // For {"channel":"__CHANNEL__:7"} the slice runs from the prefix up to the closing quote, so
      // the parser is given __CHANNEL__:7 without the JSON around it.
      size_t at = c.payload.json.find(plat::channel_prefix);
      uint64_t id = plat::parse_channel_ref(
          std::string_view(c.payload.json).substr(at, c.payload.json.find('"', at) - at));
      // Each message is JSON text. The page receives the parsed values and the test expects them
      // in this order, as [{"n":1},"two",[3]].
      for (const char* m : {"{\"n\":1}", "\"two\"", "[3]"}) host_->channel_send(id, m);
      c.resolver.resolve("null");
      return true;
    }
    if (c.command == "window_info") {
      plat::WindowOps* w = host_->window(c.window_label);
      int iw = 0, ih = 0;
      w->inner_size(iw, ih);
      char buf[256];
      // The test looks for this object as literal text, so key order and spelling matter. The
      // title goes in unescaped and therefore has to be free of quotes and backslashes.
      std::snprintf(buf, sizeof buf, R"({"w":%d,"h":%d,"resizable":%s,"decorated":%s,"title":"%s"})", iw, ih,
                    w->is_resizable() ? "true" : "false", w->is_decorated() ? "true" : "false", w->title().c_str());
      c.resolver.resolve(buf);
      return true;
    }
    if (c.command == "release") {
      {
        // Setting the flag under the mutex keeps the waiter from missing it between its check and
        // its sleep. The lock is dropped before the notify, so the woken thread can take it at
        // once.
        std::lock_guard lk(gate.mu);
        gate.open = true;
      }
      gate.cv.notify_all();
      c.resolver.resolve("null");
      return true;
    }
    if (c.command == "close") {
      c.resolver.resolve("null");
      host_->window(c.window_label)->close();
      return true;
    }
    // Not claimed: the page's call is rejected with "Command plugin:probe|unknown not found".
    return false;
  }
  void on_exit() override {
    // Standard output is a pipe here and so is buffered in blocks; the flush sends the line on
    // before the process ends.
    std::printf("EXIT\n");
    std::fflush(stdout);
  }

 private:
  plat::Host* host_ = nullptr;
  int port_;
};

// A loopback page that loads at once, should the view be let through to it.
struct Elsewhere {
  int fd = -1;
  // Stays 0 when the socket could not be bound or put to listen, which the test checks before it
  // forks.
  int port = 0;
  std::thread thread;
  // Port 0 in the address lets the system pick a free one, read back with getsockname. The socket
  // listens from here on, so a connection made before serve() waits in the queue instead of being
  // refused.
  Elsewhere() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) return;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  // Only after the fork: a child forked beside a starting thread can inherit held locks.
  void serve() {
    thread = std::thread([this] {
      while (true) {
        int c = accept(fd, nullptr, nullptr);
        // Fails once the destructor has shut the socket down, which ends the thread.
        if (c < 0) return;
        char buf[2048];
        (void)read(c, buf, sizeof buf);
        // No Content-Length is sent: the body ends where the connection closes. The size less one
        // leaves out the terminating zero.
        const char reply[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<title>elsewhere</title>";
        (void)write(c, reply, sizeof reply - 1);
        close(c);
      }
    });
  }
  ~Elsewhere() {
    // On Linux, closing a descriptor does not wake a thread blocked in accept, but shutdown does;
    // without it the join could wait forever.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    if (thread.joinable()) thread.join();
  }
};

// Runs in the forked process and never returns into the test. The environment is set before the
// platform starts, so that it finds the private display and keeps its data and cache in the
// scratch folder.
[[noreturn]] void child(const std::string& display, const std::string& scratch, int elsewhere_port) {
  setenv("DISPLAY", display.c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (scratch + "/cache").c_str(), 1);
  // The asset table holds bare pointers into these buffers, so they are static to last as long as
  // the process, and entries are made only once packed is complete.
  static std::vector<std::vector<uint8_t>> packed;
  static std::vector<plat::EmbeddedAsset> entries;
  for (const File& f : kFiles) {
    std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(f.body.size()) + 16);
    // Goes in as the room available and comes back as the compressed length, to which the buffer
    // is then cut.
    size_t n = out.size();
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, f.body.size(), reinterpret_cast<const uint8_t*>(f.body.data()), &n,
                          out.data());
    out.resize(n);
    packed.push_back(std::move(out));
  }
  for (size_t i = 0; i < std::size(kFiles); ++i)
    entries.push_back({kFiles[i].key, packed[i].data(), packed[i].size(), kFiles[i].body.size()});
  static plat::AssetTable table{entries.data(), entries.size(), nullptr, 0};

  plat::Context ctx;
  ctx.config.product_name = "probe";
  ctx.config.identifier = "test.probe.app";
  plat::WindowConfig w;
  w.title = "Probe Window";
  w.width = 640;
  w.height = 400;
  // This and the two sizes, the title and the missing decorations come back through window_info,
  // so changing them here means changing the expected text in the test.
  w.resizable = false;
  w.decorations = false;
  w.transparent = true;
  ctx.config.windows = {w};
  ctx.assets = plat::AssetProvider(&table, {}, {});
  // plugin:probe|forbidden gets no entry below, hence its ACL rejection. The unknown command and
  // the ghost service are granted, so that their calls pass this check and fail later as not
  // found.
  plat::Grant g{true, {"main"}, {}, std::nullopt};
  for (const char* n : {"plugin:probe|send", "plugin:probe|window_info", "plugin:probe|close", "plugin:probe|release",
                        "plugin:probe|unknown", "plugin:ghost|x"})
    ctx.capability.allowed[n] = {g};

  plat::Builder b;
  b.plugin(std::make_unique<Probe>(elsewhere_port));
  b.invoke_handler([](plat::Invoke&& c) {
    if (c.command == "report") {
      // JSON text keeps newlines inside strings escaped, so a report fills exactly one line, and
      // the test can cut it at the next newline.
      std::printf("REPORT %s\n", c.payload.json.c_str());
      std::fflush(stdout);
      c.resolver.resolve("null");
      return true;
    }
    if (c.command == "drop") return true;  // claims the call, never answers
    if (c.command == "slow") {
      std::unique_lock lk(gate.mu);
      // Gives up the mutex while waiting, so that release can take it. The limit lets the command
      // end even if no release comes.
      gate.cv.wait_for(lk, std::chrono::seconds(5), [] { return gate.open; });
      c.resolver.resolve("null");
      return true;
    }
    if (c.command != "echo") return false;
    // Bytes are answered as bytes and JSON as its own text, so the page can compare both with what
    // it sent.
    if (c.payload.is_bytes) c.resolver.resolve_bytes(c.payload.bytes);
    else c.resolver.resolve(c.payload.json);
    return true;
  });
  // Coming back from run means failure: a normal close has to end the process with status 0 inside
  // it. _exit then leaves without running the exit handlers inherited from the test program.
  plat::RunFailure f = plat::run(std::move(b), std::move(ctx));
  std::fprintf(stderr, "run failed: %s\n", f.message.c_str());
  _exit(101);
}

// Takes the value after the first "key": in the text, or <missing>. Strings lose their quotes and
// the backslash of each escape, so \" gives a quote but \n gives the letter n.
std::string field(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "<missing>";
  // Steps over the key, its two quotes and the colon: for echo, 4 + 3 = 7 characters on, where the
  // value begins.
  at += key.size() + 3;
  // A bare value ends at the first comma or brace, as in true. Nested objects would be cut short,
  // so the test matches window as raw text.
  if (json[at] != '"') return json.substr(at, json.find_first_of(",}", at) - at);
  std::string out;
  for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
    if (json[i] == '\\' && i + 1 < json.size()) ++i;
    out.push_back(json[i]);
  }
  return out;
}

TEST(WebView, PageSchemeBridgeChannelsWindowAndExit) {
  zarn::dev::PrivateDisplay xvfb("1024x768x24");
  if (!xvfb.ok()) GTEST_SKIP() << "Xvfb did not start (tools/install-deps installs it)";
  const std::string& display = xvfb.name();
  std::string scratch = std::filesystem::temp_directory_path() / ("zarn-webview-" + std::to_string(getpid()));
  for (const char* d : {"/data", "/cache"}) std::filesystem::create_directories(scratch + d);

  Elsewhere elsewhere;
  ASSERT_GT(elsewhere.port, 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t app = fork();
  if (app == 0) {
    dup2(out[1], 1);
    close(out[0]);
    child(display, scratch, elsewhere.port);
  }
  // The parent's copy of the write end has to go, or the read loop would not see end of file when
  // the child exits.
  close(out[1]);
  elsewhere.serve();
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // The short timeout brings the loop back to its deadline even while the child prints nothing.
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  // Its output closes before it can be reaped: wait for the process itself to end.
  if (int done = static_cast<int>(syscall(SYS_pidfd_open, app, 0)); done >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{done, POLLIN, 0};
    // The descriptor turns readable when the process ends. The time left is held at 0 or more,
    // since a negative timeout would make poll wait without limit.
    poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    close(done);
  }
  int status = 0;
  // A result of 0 means the child is still running. It is then killed and waited for, so no
  // process is left behind.
  if (waitpid(app, &status, WNOHANG) == 0) {
    kill(app, SIGKILL);
    waitpid(app, &status, 0);
    ADD_FAILURE() << "the application did not end";
  }
  std::filesystem::remove_all(scratch);

  size_t at = text.find("REPORT ");
  ASSERT_NE(at, std::string::npos) << text;
  std::string r = text.substr(at + 7, text.find('\n', at) - at - 7);
  SCOPED_TRACE(r);
  EXPECT_EQ(field(r, "early"), "object");  // the bridge is there before any service script
  EXPECT_EQ(field(r, "echo"), "true");
  EXPECT_EQ(field(r, "bytes"), "true");
  // err() puts the type before the text, so "string" shows that the promise was rejected with a
  // plain string and not an Error object.
  EXPECT_EQ(field(r, "notFound"), "string Command nope not found");
  EXPECT_EQ(field(r, "dropped"), "string Command drop ended without an answer");
  EXPECT_EQ(field(r, "acl"), "string Command plugin:probe|forbidden not allowed by ACL");
  EXPECT_EQ(field(r, "noService"), "string Command plugin:ghost|x not found: no service \"ghost\"");
  EXPECT_EQ(field(r, "noCommand"), "string Command plugin:probe|unknown not found");
  EXPECT_EQ(field(r, "fetchType"), "application/json");
  EXPECT_EQ(field(r, "fetchBody"), kFiles[2].body);
  // A path without a file is answered with the index page, even for a name ending in .png.
  EXPECT_EQ(field(r, "missingType"), "text/html");
  EXPECT_EQ(field(r, "missingIsPage"), "true");
  EXPECT_EQ(field(r, "script"), "true");
  EXPECT_EQ(field(r, "channel"), R"([{"n":1},"two",[3]])");
  EXPECT_EQ(field(r, "live"), "window,slow");
  EXPECT_NE(r.find(R"("window":{"w":640,"h":400,"resizable":false,"decorated":false,"title":"Probe Window"})"),
            std::string::npos);
  // The second report is sent 400 ms after the navigation attempt, by the same script; had the
  // page been replaced, it would not arrive.
  size_t second = text.find("REPORT ", at + 1);
  ASSERT_NE(second, std::string::npos) << "the page navigated away: " << text;
  EXPECT_EQ(field(text.substr(second), "stayed"), "zarn://localhost/index.html");
  // Closed from the page: services told, then a clean exit.
  EXPECT_NE(text.find("EXIT\n", second), std::string::npos) << text;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
