// check_files_existence of the start-up check's 20,011 paths in a generated game folder,
// called through dispatch_command with the JSON argument text and its encoded answer,
// against a bare parallel stat loop and a single-threaded one over the same paths.
// Once with every file present, once with a quarter of them missing; and once more with
// each call starting from an idle pool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "commands.h"
#include "gamedata/gamedata.h"
#include "services/diag.h"
#include "services/file_checks.h"
#include "timing.h"

namespace fs = std::filesystem;
namespace gd = zarn::gamedata;

using zarn::bench::median_ms;

namespace {

std::vector<std::string> bare_parallel(const std::vector<std::string>& paths) {
  std::vector<char> missing(paths.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, paths.size()), [&](const tbb::blocked_range<size_t>& r) {
    struct stat st;
    for (size_t i = r.begin(); i != r.end(); ++i) missing[i] = ::stat(paths[i].c_str(), &st) != 0;
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < paths.size(); ++i)
    if (missing[i]) out.push_back(paths[i]);
  return out;
}

std::vector<std::string> single_thread(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  struct stat st;
  for (const auto& p : paths)
    if (::stat(p.c_str(), &st) != 0) out.push_back(p);
  return out;
}

void run(const char* label, const fs::path& folder, const std::vector<std::string>& paths, const std::string& args,
         size_t expect_missing) {
  fs::current_path(folder);
  std::string answer;
  // The call arrives with its argument text already in hand: build it outside the clock.
  auto make_call = [&] {
    plat::Invoke call;
    call.command = "check_files_existence";
    call.payload = plat::Payload::from_json(args);
    call.resolver = plat::Resolver([&answer](bool, std::string json) { answer = std::move(json); });
    call.window_label = "main";
    return call;
  };
  auto timed_dispatch = [&] {
    plat::Invoke call = make_call();
    const auto a = std::chrono::steady_clock::now();
    if (!zarn::dispatch_command(std::move(call))) std::abort();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
  };
  auto through_dispatch = [&] { timed_dispatch(); };
  size_t bare_missing = 0;
  // Warm the dentry cache and the worker pool before timing anything.
  for (int i = 0; i < 3; ++i) {
    through_dispatch();
    bare_missing = bare_parallel(paths).size();
    single_thread(paths);
  }
  if (bare_missing != expect_missing || single_thread(paths).size() != expect_missing) {
    std::fprintf(stderr, "unexpected missing count\n");
    std::exit(1);
  }
  std::vector<zarn::FilePathCheck> decoded;
  for (const auto& p : paths) decoded.push_back({p});
  const int rounds = 31;
  // Interleaved, so that drift in the machine's load hits them all alike.
  std::vector<double> d, c, b, s;
  for (int i = 0; i < rounds; ++i) {
    d.push_back(timed_dispatch());
    c.push_back(median_ms(1, [&] { zarn::check_files_existence(decoded); }));
    b.push_back(median_ms(1, [&] { bare_parallel(paths); }));
    s.push_back(median_ms(1, [&] { single_thread(paths); }));
  }
  auto med = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double dm = med(d), cm = med(c), bm = med(b), sm = med(s);
  std::printf("%s: %zu paths, %zu missing, answer %zu bytes\n", label, paths.size(), expect_missing, answer.size());
  std::printf("  dispatch_command (parse, check, encode) %8.2f ms\n", dm);
  std::printf("  check_files_existence alone (decoded)   %8.2f ms\n", cm);
  std::printf("  bare parallel stat loop                 %8.2f ms\n", bm);
  std::printf("  single-threaded stat loop               %8.2f ms\n", sm);
  std::printf("  dispatch / bare parallel   %5.2f   (target <= 1.30)\n", dm / bm);
  std::printf("  single-threaded / dispatch %5.2f   (target >= 4.00)\n", sm / dm);
  std::printf("  check alone / bare parallel %4.2f   (the rest is the argument decode and answer)\n", cm / bm);

  // Above, only the dispatch runs right after the single-threaded loop, whose length lets the
  // pool's workers fall asleep. The launcher's call also finds them asleep; here both start so.
  std::vector<double> di, bi;
  for (int i = 0; i < rounds; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    di.push_back(timed_dispatch());
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    bi.push_back(median_ms(1, [&] { bare_parallel(paths); }));
  }
  const double dim = med(di), bim = med(bi);
  std::printf("  each after 25 ms without work: dispatch %.2f ms, bare parallel %.2f ms, ratio %4.2f\n", dim, bim,
              dim / bim);
}

}  // namespace

int main() {
  // The "[PERF]" lines would drown the figures.
  int devnull = ::open("/dev/null", O_WRONLY);
  zarn::diag::set_fd(devnull);

  const gd::Manifest m = gd::make_manifest();
  std::vector<std::string> paths;
  std::string args = R"({"files":[)";
  for (const auto& e : m.files) {
    if (e.path == "quake2.exe") continue;
    if (paths.size()) args += ',';
    args += R"({"path":")" + e.path + R"("})";
    paths.push_back(e.path);
  }
  args += "]}";

  char tmpl[] = "/tmp/zarn-bench-files-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path full = root / "complete", partial = root / "partial";
  gd::write_game_folder(full.string(), m, gd::Fill::Empty);
  size_t skipped = 0;
  gd::write_game_folder(partial.string(), m, gd::Fill::Empty, [&](size_t i) {
    bool skip = i % 4 == 1 && m.files[i].path != "quake2.exe";
    skipped += skip;
    return skip;
  });
  const fs::path before = fs::current_path();
  run("all present", full, paths, args, 0);
  run("25 % missing", partial, paths, args, skipped);
  fs::current_path(before);
  fs::remove_all(root);
  return 0;
}
