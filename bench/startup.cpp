// bench_startup: time from exec to the page's second animation frame, the launcher
// against a bare WebKitGTK program showing the same page from memory, both on a private
// Xvfb display. Prints the medians and their ratio.
//
// The launcher side is this program re-executed with --launcher: the launcher's own
// assembly, context and platform, plus one document-start script that reports the frame.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "src/app.h"
#include "config/app_context.h"
#include "startup_probe.h"
#include "timing.h"
#include "tools/private_display.h"

extern char** environ;

using zarn::bench::median;

namespace {

using Clock = std::chrono::steady_clock;

// Carries the document-start script into the launcher's page. The command that script sends is
// answered by the invoke handler set in launcher_child, so handle does no work here.
class FrameProbe : public plat::Plugin {
 public:
  std::string name() const override { return "bench"; }
  std::vector<std::string> init_scripts() const override {
    char s[512];
    // kFrameScript is itself the format string: its one %s, inside the inner animation-frame
    // callback, receives the invoke call. The expanded text must fit in 512 bytes, since snprintf
    // would cut it short and the frame would never be reported.
    std::snprintf(s, sizeof s, kFrameScript, "window.__ZARN_IPC__.invoke('__bench_frame', {});");
    return {s};
  }
  bool handle(plat::PluginCall&&) override { return false; }
};

int launcher_child() {
  plat::Builder b = zarn::assemble();
  b.plugin(std::make_unique<FrameProbe>());
  // The assembled handler is taken before invoke_handler installs the wrapper, which passes every
  // command but __bench_frame on to it.
  plat::CommandHandler dispatch = b.handler();
  b.invoke_handler([dispatch](plat::Invoke&& c) {
    if (c.command == "__bench_frame") {
      std::printf("%s\n", kFrameLine);
      // Standard output is a pipe here, so stdio buffers it in full, and _exit does not flush.
      // Without this call the frame line would be lost.
      std::fflush(stdout);
      _exit(0);
    }
    return dispatch(std::move(c));
  });
  plat::Context ctx = zarn::build_context(&zarn::create_app_context);
  plat::RunFailure f = plat::run(std::move(b), std::move(ctx));
  std::fprintf(stderr, "bench_startup: %s\n", f.message.c_str());
  return 101;
}

// Starts argv with stdout on a pipe; returns ms until the frame line, or nothing.
std::optional<double> time_to_frame(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int fds[2];
  // O_CLOEXEC closes both original pipe ends in the child at exec. The copy that adddup2 places on
  // descriptor 1 does not carry the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  const char* err = std::getenv("ZARN_BENCH_STDERR");
  posix_spawn_file_actions_addopen(&fa, 2, err ? err : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char*> argv, envp;
  // posix_spawn wants arrays of mutable char pointers, so the strings are copied. The pointers
  // lead into a and e, which must stay unchanged until the spawn returns.
  std::vector<std::string> a = args, e = env;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid;
  // The clock starts before the spawn, so process creation and exec count towards the time.
  auto start = Clock::now();
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's write end closed, read returns 0 once the child is gone. Left open, a child
  // that died early would cost the whole timeout.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::optional<double> ms;
  std::string got;
  char buf[4096];
  while (!ms) {
    pollfd p{fds[0], POLLIN, 0};
    // The 20 s limit covers the whole run, not each wait: after 1,500 ms, poll may wait 18,500 ms
    // at most. Other output from the child therefore cannot extend it.
    int left = 20000 - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    // Output is accumulated because the frame line may follow other text or arrive split over two
    // reads.
    got.append(buf, static_cast<size_t>(n));
    if (got.find(kFrameLine) != std::string::npos)
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  close(fds[0]);
  // Reached on success, timeout and early exit alike. A child that has already exited keeps its
  // pid until waitpid reaps it, so the signal cannot hit another process.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--launcher") == 0) return launcher_child();
  namespace fs = std::filesystem;
  int runs = 9;
  // atoi gives 0 for text that is not a number, so "abc" and "0" both mean one run.
  if (const char* r = std::getenv("ZARN_BENCH_RUNS")) runs = std::max(1, std::atoi(r));
  fs::path self = fs::canonical("/proc/self/exe");
  fs::path bare = self.parent_path() / "bench-helpers" / "startup-bare";

  // A private display, its number written by Xvfb itself.
  zarn::dev::PrivateDisplay xvfb;
  if (!xvfb.ok()) {
    std::fprintf(stderr, "bench_startup: Xvfb did not start\n");
    return 1;
  }
  const std::string& display = xvfb.name();

  fs::path scratch = fs::temp_directory_path() / ("zarn-bench-startup-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  // This is the child's entire environment; nothing is inherited from the caller. Both programs
  // keep their home and cache under scratch, which lasts across runs, so the warm-up can fill what
  // later runs read.
  std::vector<std::string> env = {"DISPLAY=" + display, "HOME=" + scratch.string(),
                                  "XDG_DATA_HOME=" + (scratch / "data").string(),
                                  "XDG_CACHE_HOME=" + (scratch / "cache").string(),
                                  "XDG_CONFIG_HOME=" + (scratch / "config").string(),
                                  "XDG_RUNTIME_DIR=" + scratch.string(), "PATH=/usr/bin:/bin"};
  fs::create_directories(scratch / "game");

  const std::vector<std::string> launcher = {self.string(), "--launcher"};
  const std::vector<std::string> baseline = {bare.string(), ZARN_BENCH_PAGE_DIR};
  std::vector<double> tl, tb;
  int failures = 0;
  // One warm-up of each (shader cache, page cache), then interleaved runs.
  time_to_frame(launcher, env);
  time_to_frame(baseline, env);
  for (int i = 0; i < runs; ++i) {
    // A failed run adds no time, so the two lists may differ in length. Nine runs make 18
    // attempts, and failures counts both programs together.
    if (auto t = time_to_frame(launcher, env)) tl.push_back(*t); else ++failures;
    if (auto t = time_to_frame(baseline, env)) tb.push_back(*t); else ++failures;
  }
  fs::remove_all(scratch);
  if (tl.empty() || tb.empty()) {
    std::fprintf(stderr, "bench_startup: no frame reported (%d failed runs)\n", failures);
    return 1;
  }
  double ml = median(tl), mb = median(tb);
  std::printf("startup, exec to the page's second frame (median of %zu / %zu runs)\n", tl.size(), tb.size());
  std::printf("  launcher       %8.1f ms  (min %.1f, max %.1f)\n", ml, *std::min_element(tl.begin(), tl.end()),
              *std::max_element(tl.begin(), tl.end()));
  std::printf("  bare WebKitGTK %8.1f ms  (min %.1f, max %.1f)\n", mb, *std::min_element(tb.begin(), tb.end()),
              *std::max_element(tb.begin(), tb.end()));
  // 600 ms against 500 ms prints 1.20. The target is only printed: a higher ratio still exits with
  // 0.
  std::printf("  ratio          %8.2f  (target at most 1.20)\n", ml / mb);
  if (failures) std::printf("  failed runs    %d\n", failures);
  return 0;
}
