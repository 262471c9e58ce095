// bench_bridge: page-to-host round trips through the platform's bridge (routing, the
// command thread, the answer back on the window's thread) against a bare script message
// handler that answers in place, in the same run on a private Xvfb display. Also checks
// that 1 MB of JSON text and 1 MB of raw bytes come back exact.
#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/app.h"
#include "tools/private_display.h"

namespace {

// Runs in the page: the same measurements over either transport, then one report call.
constexpr const char* kDriver = R"JS(
window.addEventListener('DOMContentLoaded', async function () {
  const call = window.__BENCH_CALL__;
  const n = 400;
  let t = performance.now();
  for (let i = 0; i < n; i++) await call('echo', { i: i });
  const trivial = (performance.now() - t) / n;
  const big = { s: 'x\u00f1"'.repeat(349525) };
  let exactJson = true;
  t = performance.now();
  for (let i = 0; i < 5; i++) {
    const r = await call('echo', big);
    exactJson = exactJson && r.s === big.s;
  }
  const json1mb = (performance.now() - t) / 5;
  const bytes = new Uint8Array(1 << 20);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 9)) & 255;
  let exactBytes = true;
  t = performance.now();
  for (let i = 0; i < 5; i++) {
    const r = new Uint8Array(await call('echo', bytes));
    exactBytes = exactBytes && r.length === bytes.length && r.every((v, k) => v === bytes[k]);
  }
  const bytes1mb = (performance.now() - t) / 5;
  await call('report', { trivial, json1mb, bytes1mb, exactJson, exactBytes });
});
)JS";

// For the bare side: the same message form as the bootstrap, answered by the handler itself.
constexpr const char* kBareCall = R"JS(
window.__BENCH_CALL__ = function (cmd, args) {
  const mh = window.webkit.messageHandlers.bare;
  let msg;
  if (args instanceof Uint8Array) {
    let s = '';
    for (let i = 0; i < args.length; i += 0x8000) s += String.fromCharCode.apply(null, args.subarray(i, i + 0x8000));
    msg = '#' + JSON.stringify(cmd) + '\n' + s;
  } else {
    msg = JSON.stringify(cmd) + '\n' + JSON.stringify(args);
  }
  return mh.postMessage(msg).then(function (r) {
    if (typeof r === 'string') return JSON.parse(r);
    const s = r[0], u = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) u[i] = s.charCodeAt(i);
    return u.buffer;
  });
};
)JS";

// kDriver calls only __BENCH_CALL__, so this adapter lets the very same measuring code run over
// the platform's invoke.
constexpr const char* kPlatformCall = "window.__BENCH_CALL__ = (c, a) => window.__ZARN_IPC__.invoke(c, a);";

const std::string kPage = "<!doctype html><html><head><meta charset=utf-8><title>bench</title></head><body>bench</body></html>";

// Ends the child from inside a message handler. stdout is a pipe here and therefore fully
// buffered, and _exit skips stdio's flush, so without the fflush the line would be lost. The
// parent stops reading at this newline.
[[noreturn]] void report(const std::string& json) {
  std::printf("REPORT %s\n", json.c_str());
  std::fflush(stdout);
  _exit(0);
}

// Serves only to inject the two scripts. The driver looks up __BENCH_CALL__ at DOMContentLoaded,
// by which time the adapter listed ahead of it has to have run. Returning false leaves echo and
// report to the invoke handler.
class Driver : public plat::Plugin {
 public:
  std::string name() const override { return "bench"; }
  std::vector<std::string> init_scripts() const override { return {kPlatformCall, kDriver}; }
  bool handle(plat::PluginCall&&) override { return false; }
};

int platform_child() {
  // Static, like the entry and table below, because those hold plain pointers to these bytes while
  // the application runs. The size is brotli's upper bound, so compression cannot run out of room.
  static std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(kPage.size()));
  size_t n = packed.size();
  // n goes in as the buffer's capacity and comes out as the compressed length, which the asset
  // entry needs beside the plain length.
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, kPage.size(), reinterpret_cast<const uint8_t*>(kPage.data()), &n,
                        packed.data());
  static plat::EmbeddedAsset entry{"/index.html", packed.data(), n, kPage.size()};
  static plat::AssetTable table{&entry, 1, nullptr, 0};
  plat::Context ctx;
  ctx.config.product_name = "bench";
  ctx.config.identifier = "bench.local.test";
  plat::WindowConfig w;
  w.title = "bench";
  w.width = 400;
  w.height = 300;
  ctx.config.windows = {w};
  ctx.assets = plat::AssetProvider(&table, {}, {});
  plat::Builder b;
  b.plugin(std::make_unique<Driver>());
  // Echo sends the payload back in the kind it came in, since the driver compares bytes with bytes
  // and text with text. report() does not return, so that command never reaches the test below it.
  b.invoke_handler([](plat::Invoke&& c) {
    if (c.command == "report") report(c.payload.json);
    if (c.command != "echo") return false;
    if (c.payload.is_bytes) c.resolver.resolve_bytes(std::move(c.payload.bytes));
    else c.resolver.resolve(std::move(c.payload.json));
    return true;
  });
  // A completed measurement leaves through report(), so any return from run counts as a failed
  // side.
  plat::RunFailure f = plat::run(std::move(b), std::move(ctx));
  std::fprintf(stderr, "bench_bridge: %s\n", f.message.c_str());
  return 1;
}

// Splits a message into an optional '#', the command as a JSON string, a newline and the body,
// then echoes the body. Raw bytes travel as one character per byte: 0xF1 arrives as the two UTF-8
// bytes C3 B1, goes back untouched, and charCodeAt in the page yields 0xF1 again.
gboolean bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  GBytes* text = jsc_value_to_string_as_bytes(value);
  gsize len = 0;
  const char* d = static_cast<const char*>(g_bytes_get_data(text, &len));
  std::string_view t(d, len);
  // The context is borrowed from the value, so it is not released here.
  JSCContext* js = jsc_value_get_context(value);
  bool bytes = !t.empty() && t[0] == '#';
  size_t nl = t.find('\n');
  // The name keeps its JSON quotes. For '#"echo"' the newline is at 7, so six characters are taken
  // from position 1; without the '#' it is at 6, and six are taken from 0.
  std::string_view name = t.substr(bytes ? 1 : 0, nl - (bytes ? 1 : 0));
  std::string_view body = t.substr(nl + 1);
  if (name == "\"report\"") report(std::string(body));
  JSCValue* v;
  if (bytes) {
    GBytes* b = g_bytes_new(body.data(), body.size());
    JSCValue* s = jsc_value_new_string_from_bytes(js, b);
    g_bytes_unref(b);
    // The one-element array is how the page tells bytes from JSON text, which comes back as a bare
    // string. The pointer array has no free function, so the string needs its own unref.
    GPtrArray* items = g_ptr_array_new();
    g_ptr_array_add(items, s);
    v = jsc_value_new_array_from_garray(js, items);
    g_ptr_array_unref(items);
    g_object_unref(s);
  } else {
    GBytes* b = g_bytes_new(body.data(), body.size());
    v = jsc_value_new_string_from_bytes(js, b);
    g_bytes_unref(b);
  }
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  // t, name and body are views into this buffer, so it has to outlive their last use.
  g_bytes_unref(text);
  return TRUE;
}

int bare_child() {
  gtk_init(nullptr, nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  for (const char* src : {kBareCall, kDriver}) {
    WebKitUserScript* s = webkit_user_script_new(src, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  }
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(bare_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", nullptr);
  // The content manager can be set only at construction, hence g_object_new with the property.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 400, 300);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage.c_str(), "http://127.0.0.1/");
  gtk_widget_show_all(win);
  // Nothing here quits the main loop; the normal way out is report().
  gtk_main();
  return 1;
}

// Runs this same program again in the given mode and returns the JSON of its REPORT line, or an
// empty string if none came. A fresh exec gives each side its own GTK and WebKit state.
std::string run_child(const char* mode, const std::string& display, const std::string& scratch) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    setenv("DISPLAY", display.c_str(), 1);
    // Keeps the web engine's data and cache out of the user's own folders.
    setenv("XDG_DATA_HOME", (scratch + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (scratch + "/cache").c_str(), 1);
    execl("/proc/self/exe", "bench_bridge", mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent held its own write end, read could never see end of file after a child's
  // early death.
  close(fds[1]);
  // No handler is installed, so a child that hangs for two minutes brings the whole benchmark down
  // through SIGALRM.
  alarm(120);
  std::string out;
  char buf[4096];
  ssize_t n;
  // Until the marker appears the inner find gives npos, and so does a search from there, so
  // newlines in earlier output do not end the loop. A report split over several reads is simply
  // collected.
  while (out.find('\n', out.find("REPORT ")) == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  alarm(0);
  close(fds[0]);
  // The pid stays reserved until waitpid, so the signal cannot hit another process even if the
  // child has already exited.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  size_t at = out.find("REPORT ");
  return at == std::string::npos ? "" : out.substr(at + 7, out.find('\n', at) - at - 7);
}

// Skips the key, its two quotes and the colon: for "trivial" that is 7 + 3 = 10 characters. A
// missing key gives -1, which no real timing can be.
double field(const std::string& json, const char* key) {
  size_t at = json.find(std::string("\"") + key + "\":");
  return at == std::string::npos ? -1 : std::atof(json.c_str() + at + std::strlen(key) + 3);
}
bool flag(const std::string& json, const char* key) {
  return json.find(std::string("\"") + key + "\":true") != std::string::npos;
}

}  // namespace

// The mode arguments come from run_child; without one this is the parent that runs both sides in
// turn, so that they do not compete for the processor.
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--platform") == 0) return platform_child();
  if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return bare_child();
  zarn::dev::PrivateDisplay xvfb;
  if (!xvfb.ok()) return 1;
  const std::string& display = xvfb.name();
  // The process id keeps simultaneous runs apart.
  std::string scratch = (std::filesystem::temp_directory_path() / ("zarn-bench-bridge-" + std::to_string(getpid()))).string();
  for (const char* d : {"/data", "/cache"}) std::filesystem::create_directories(scratch + d);
  std::string ours = run_child("--platform", display, scratch);
  std::string bare = run_child("--bare", display, scratch);
  std::filesystem::remove_all(scratch);
  if (ours.empty() || bare.empty()) {
    std::fprintf(stderr, "bench_bridge: a side did not report (platform: %s, bare: %s)\n", ours.c_str(), bare.c_str());
    return 1;
  }
  std::printf("bridge round trips (platform: routing + command thread; bare: answered in the handler)\n");
  for (const char* k : {"trivial", "json1mb", "bytes1mb"}) {
    double a = field(ours, k), b = field(bare, k);
    std::printf("  %-9s platform %8.3f ms   bare %8.3f ms   ratio %5.2f\n", k, a, b, b > 0 ? a / b : 0.0);
  }
  std::printf("  exact     1 MB JSON %s, 1 MB bytes %s\n", flag(ours, "exactJson") ? "yes" : "NO",
              flag(ours, "exactBytes") ? "yes" : "NO");
  // Only exactness on the platform side decides the exit status; the timings are for reading.
  return flag(ours, "exactJson") && flag(ours, "exactBytes") ? 0 : 1;
}
