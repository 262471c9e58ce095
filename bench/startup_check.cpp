// bench_startup_check: the page's whole start-up check in the launcher's real window, with
// the full 20,012-entry manifest served from loopback and a complete game folder, against a
// bare sequence of the same reads and host calls made by a plain script in the same page
// right after it. Each round is one page load; the first is a warm-up. Prints the medians,
// the page's split and the ratio.
//
// The child (this program with --launcher) is the launcher's own assembly and context plus
// a document-start probe (startup_check_probe.h) and a wrapper around the command handler
// that stamps the page's two file calls on the host.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "config/app_context.h"
#include "gamedata/gamedata.h"
#include "platform/app.h"
#include "src/app.h"
#include "startup_check_probe.h"
#include "timing.h"
#include "tools/private_display.h"

// The parent in main prepares a scratch folder, serves the manifest, starts this same program with
// --launcher on a private display and reads its standard output through a pipe. In the child, the
// page reports each load with the __bench_round command; the handler adds its host stamps and
// prints one marked JSON line. parse_round turns that line into a Round of durations, from which
// main takes medians and per-load ratios. Once the parent has enough rounds, or a failure, it
// kills the child.
extern char** environ;

using zarn::bench::median;

namespace {

// Marks the lines meant for the parent, which skips any other output and cuts this prefix, space
// included, before parsing.
constexpr const char* kRoundLine = "ZARN_BENCH_ROUND ";
constexpr const char* kReady = "JUEGO ACTUALIZADO. LISTO PARA EL COMBATE SOLDADO.";

// The system clock, not the steady one, because parse_round subtracts page times from these host
// stamps and both must count from the same epoch. A clock adjustment during a round would distort
// its figures.
double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Escapes only quotes and backslashes, so the input must hold no line breaks or other control
// characters. Bytes of UTF-8 text pass through unchanged.
std::string js_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(static_cast<char>(c));
  }
  return out + "\"";
}

class Probe : public plat::Plugin {
 public:
  std::string name() const override { return "bench"; }
  std::vector<std::string> init_scripts() const override {
    // The script is a printf format: a literal percent sign in it must be doubled, and its two
    // string slots take the remote folder first, then the ready text. The extra 512 bytes are the
    // room for both quoted strings; snprintf would cut a longer result.
    std::vector<char> s(std::strlen(kStartupCheckProbe) + 512);
    std::snprintf(s.data(), s.size(), kStartupCheckProbe, js_string(zarn::build::remote_files_base).c_str(),
                  js_string(kReady).c_str());
    return {s.data()};
  }
  bool handle(plat::PluginCall&&) override { return false; }
};

int launcher_child() {
  plat::Builder b = zarn::assemble();
  b.plugin(std::make_unique<Probe>());
  // Fetched before invoke_handler installs the wrapper, which forwards to this handler every
  // command except __bench_round.
  plat::CommandHandler dispatch = b.handler();
  // Host stamps of the page's calls in this page load (the bare ones come after the report).
  auto stamps = std::make_shared<std::map<std::string, std::pair<double, double>>>();
  b.invoke_handler([dispatch, stamps](plat::Invoke&& c) {
    if (c.command == "__bench_round") {
      std::string host = "{";
      for (const auto& [name, t] : *stamps) {
        if (host.size() > 1) host += ",";
        char buf[160];
        std::snprintf(buf, sizeof buf, "\"%s\":[%.3f,%.3f]", name.c_str(), t.first, t.second);
        host += buf;
      }
      host += "}";
      // The page's JSON goes in as it came, so it must be valid and free of line breaks, since the
      // parent takes each line as one report.
      std::printf("%s{\"round\":%s,\"host\":%s}\n", kRoundLine, c.payload.json.c_str(), host.c_str());
      // Standard output is a pipe here and therefore buffered in full: without the flush the
      // report could sit in the child until the parent's time limit ran out.
      std::fflush(stdout);
      // Emptied for each report, so that the next load's calls get stamps of their own.
      stamps->clear();
      c.resolver.resolve("null");
      return true;
    }
    // Only the first call of each name is stamped until the next report; a repeat within the same
    // load leaves the stored pair alone.
    const bool stamp = (c.command == "check_files_existence" || c.command == "verify_file_hash") && !stamps->count(c.command);
    // Copied now, because the call is moved into dispatch before the stamp is stored.
    const std::string name = c.command;
    const double start = wall_ms();
    const bool handled = dispatch(std::move(c));
    if (stamp) (*stamps)[name] = {start, wall_ms()};
    return handled;
  });
  plat::Context ctx = zarn::build_context(&zarn::create_app_context);
  plat::RunFailure f = plat::run(std::move(b), std::move(ctx));
  std::fprintf(stderr, "bench_startup_check: %s\n", f.message.c_str());
  return 101;
}

// Durations in milliseconds. The fields fetch, parse, existence and hash split check without gaps
// or overlap, so a change to one boundary in parse_round must be made on both sides of it.
struct Round {
  double check = 0, whole = 0, bare = 0;
  double load = 0, fetch = 0, fetch_local = 0, parse = 0, existence = 0, hash = 0, frame = 0;
  double existence_command = 0, hash_command = 0;
  double bare_reads = 0, bare_existence = 0, bare_hash = 0;
};

// On failure it returns false with the reason in why, which also ends the parent's reading loop.
// The comma in the return statements sets why first and then yields false.
bool parse_round(const std::string& line, Round& r, std::string& why) {
  simdjson::dom::parser parser;
  simdjson::padded_string text(line);
  simdjson::dom::element doc;
  if (parser.parse(text).get(doc)) return why = "unreadable round", false;
  auto round = doc["round"];
  std::string_view failed;
  // A get that succeeds returns a zero error code, so this branch is taken only when failed holds
  // a string.
  if (!round["failed"].get(failed)) return why = std::string("the check ended with ") + std::string(failed), false;
  auto page = round["page"], bare = round["bare"], host = doc["host"];
  auto num = [](simdjson::dom::element e) { double d = 0; if (e.get(d)) { int64_t i = 0; if (!e.get(i)) d = static_cast<double>(i); } return d; };
  simdjson::dom::array parses;
  // Each entry is a start and end pair. The embedded manifest comes first and the remote one
  // second, and the subtractions below depend on that order.
  if (page["parses"].get(parses) || parses.size() != 2) return why = "not two parses", false;
  double p0a = num(parses.at(0).at(0)), p0b = num(parses.at(0).at(1)), p1a = num(parses.at(1).at(0)), p1b = num(parses.at(1).at(1));
  double first = num(page["frame"]), origin = num(page["origin"]), local = num(page["localStart"]), ready = num(page["ready"]), painted = num(page["painted"]);
  double e0 = num(host["check_files_existence"].at(0)), e1 = num(host["check_files_existence"].at(1));
  double h0 = num(host["verify_file_hash"].at(0)), h1 = num(host["verify_file_hash"].at(1));
  bool ok = false;
  if (bare["ok"].get(ok) || !ok || h0 == 0 || e0 == 0) return why = "the bare sequence or a host stamp failed", false;
  r.load = local - origin;
  r.check = ready - local;
  r.frame = painted - ready;
  // A frame that comes late (a busy machine) counts from the first read.
  r.whole = painted - std::min(first, local);
  r.fetch_local = p0a - local;
  // The second read is the gap between the two parses. With local 100, parses at 110 to 130 and
  // 160 to 185, the hash command at 300 and ready at 340: fetch is 10 + 30, parse 20 + 25,
  // existence 115 and hash 40, together the 240 of check.
  r.fetch = r.fetch_local + (p1a - p0b);
  r.parse = (p0b - p0a) + (p1b - p1a);
  // Runs until the hash command reaches the host, so it also holds the page's work around the
  // call; existence_command is the host's share alone.
  r.existence = h0 - p1b;
  r.hash = ready - h0;
  r.existence_command = e1 - e0;
  r.hash_command = h1 - h0;
  r.bare = num(bare["total"]);
  r.bare_reads = num(bare["reads"]);
  r.bare_existence = num(bare["existence"]);
  r.bare_hash = num(bare["hash"]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--launcher") == 0) return launcher_child();
  namespace fs = std::filesystem;
  int rounds = 11;
  // Text that is no number reads as 0 and is raised to 1, so at least one round is measured.
  if (const char* r = std::getenv("ZARN_BENCH_RUNS")) rounds = std::max(1, std::atoi(r));

  // The page's remote folder is compiled in: serve the manifest exactly there.
  const std::string base = zarn::build::remote_files_base;
  const std::string prefix = "http://127.0.0.1:";
  if (base.rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "bench_startup_check: needs a test build (the page's remote folder is %s)\n", base.c_str());
    return 1;
  }
  // atoi stops at the slash after the port. A base ending in :8123/files/ gives port 8123 and path
  // /files/version.json; the name is appended directly, so the base must end in a slash.
  const int port = std::atoi(base.c_str() + prefix.size());
  const std::string path = base.substr(base.find('/', prefix.size())) + "version.json";

  namespace gd = zarn::gamedata;
  const gd::Manifest m = gd::make_manifest();
  const std::string manifest = gd::manifest_text(m);
  fs::path scratch = fs::temp_directory_path() / ("zarn-bench-startup-check-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  std::printf("writing a complete game folder of %zu files...\n", m.files.size());
  std::fflush(stdout);
  gd::write_game_folder((scratch / "game").string(), m, gd::Fill::Empty);

  httplib::Server server;
  // Not a JSON type: the server would compress each answer (brotli at its slowest level),
  // which times the server, not the launcher. The page reads the body whatever its type.
  server.Get(path, [&](const httplib::Request&, httplib::Response& res) { res.set_content(manifest, "application/octet-stream"); });
  // Bound before the thread starts, so a taken port is reported here and the launcher is not
  // started without its manifest. The thread then blocks until stop, which must therefore come
  // before every join.
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "bench_startup_check: 127.0.0.1:%d is taken\n", port);
    fs::remove_all(scratch);
    return 1;
  }
  std::thread serving([&] { server.listen_after_bind(); });

  zarn::dev::PrivateDisplay xvfb;
  if (!xvfb.ok()) {
    std::fprintf(stderr, "bench_startup_check: Xvfb did not start\n");
    server.stop();
    serving.join();
    fs::remove_all(scratch);
    return 1;
  }

  // This is the child's entire environment; nothing is inherited. The home and XDG folders lie in
  // the scratch folder, which keeps the user's own settings and caches out of the measurement.
  std::vector<std::string> env = {"DISPLAY=" + xvfb.name(), "HOME=" + scratch.string(),
                                  "XDG_DATA_HOME=" + (scratch / "data").string(),
                                  "XDG_CACHE_HOME=" + (scratch / "cache").string(),
                                  "XDG_CONFIG_HOME=" + (scratch / "config").string(),
                                  "XDG_RUNTIME_DIR=" + scratch.string(), "PATH=/usr/bin:/bin", "NO_AT_BRIDGE=1"};
  // An absolute path, since the child changes its directory before the program is started.
  std::string self = fs::canonical("/proc/self/exe").string();
  std::string flag = "--launcher";
  std::vector<char*> cargv{self.data(), flag.data(), nullptr};
  std::vector<char*> cenv;
  for (auto& s : env) cenv.push_back(s.data());
  cenv.push_back(nullptr);

  int fds[2];
  // Both ends close themselves when the launcher starts; the copy that adddup2 places on
  // descriptor 1 does not carry the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  const char* err = std::getenv("ZARN_BENCH_STDERR");
  posix_spawn_file_actions_addopen(&fa, 2, err ? err : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
  const std::string game = (scratch / "game").string();
  // The launcher works on its working directory: start it in the game folder.
  posix_spawn_file_actions_addchdir_np(&fa, game.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  // While the parent held a write end, read would never report the end of output after the
  // launcher had died.
  close(fds[1]);

  std::vector<Round> got;
  std::string why, pending;
  // One limit for the whole run: 280 seconds for the default 11 rounds. Each poll gets only what
  // is left of it, so steady output cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 + 20 * rounds);
  char buf[65536];
  // One round more than asked for, because the first is dropped as warm-up: 12 by default.
  while (rc == 0 && static_cast<int>(got.size()) < rounds + 1 && why.empty()) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) { why = "no round within the time limit"; break; }
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) { why = "the launcher ended"; break; }
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    // A read may bring part of a line or several lines; the unfinished tail waits in pending for
    // the next one.
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line.rfind(kRoundLine, 0) != 0) continue;
      Round r;
      if (!parse_round(line.substr(std::strlen(kRoundLine)), r, why)) break;
      got.push_back(r);
    }
  }
  close(fds[0]);
  if (rc == 0) {
    // Killed and reaped before the scratch folder, its working directory's parent, is removed.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  server.stop();
  serving.join();
  fs::remove_all(scratch);
  // The warm-up and one measured round are the minimum. If reading stopped early with more than
  // that, the medians cover the rounds that arrived, and the heading prints their number.
  if (got.size() < 2) {
    std::fprintf(stderr, "bench_startup_check: %s\n", why.empty() ? "no round" : why.c_str());
    return 1;
  }
  got.erase(got.begin());  // warm-up

  auto med = [&](double Round::*f) {
    std::vector<double> v;
    for (const auto& r : got) v.push_back(r.*f);
    return median(v);
  };
  const double check = med(&Round::check), bare = med(&Round::bare), load = med(&Round::load);
  // Ratios are formed per load before the median. Checks of 110, 260 and 240 ms over bare runs of
  // 100, 250 and 200 give 1.10, 1.04 and 1.20, median 1.10, whereas dividing the medians would
  // give 1.20.
  std::vector<double> ratios, whole, loaded;
  for (const auto& r : got) {
    // Each load's page and bare figures come from the same moment of a shared machine.
    ratios.push_back(r.check / r.bare);
    whole.push_back(r.whole / r.bare);
    // The three spans adjoin, so their sum is the time from the page's origin to the painted
    // frame.
    loaded.push_back((r.load + r.check + r.frame) / r.bare);
  }
  std::printf("start-up check, 20,012-entry manifest, complete game folder (median of %zu page loads)\n", got.size());
  std::printf("  page, first frame to READY painted    %7.1f ms\n", med(&Round::whole));
  std::printf("  page load to the check's first read   %7.1f ms  (document, bundle, React's first render)\n", load);
  std::printf("  check, first read to READY in the DOM %7.1f ms\n", check);
  std::printf("    fetch      %8.1f ms  (both reads; the embedded one %.1f ms)\n", med(&Round::fetch), med(&Round::fetch_local));
  std::printf("    parse      %8.1f ms  (both manifests)\n", med(&Round::parse));
  std::printf("    existence  %8.1f ms  (of which the command %.1f ms)\n", med(&Round::existence), med(&Round::existence_command));
  std::printf("    hash       %8.1f ms  (of which the command %.1f ms)\n", med(&Round::hash), med(&Round::hash_command));
  std::printf("  render, READY in the DOM to its frame %7.1f ms\n", med(&Round::frame));
  std::printf("  bare script, same reads and calls     %7.1f ms  (reads and parses %.1f, existence %.1f, hash %.1f)\n",
              bare, med(&Round::bare_reads), med(&Round::bare_existence), med(&Round::bare_hash));
  std::printf("  ratio, check / bare            %6.2f  (median of each load's ratio; target at most 1.20)\n", median(ratios));
  std::printf("  ratio, first frame to READY painted / bare %6.2f\n", median(whole));
  std::printf("  ratio, page load to READY painted / bare   %6.2f\n", median(loaded));
  return 0;
}
