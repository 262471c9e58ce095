// query_server against the fake game server on loopback, one query after another, and
// qstat querying the same server. qstat is a process per query, so zarn-invoke (one
// process per query through the dispatch) is the like-for-like figure; the in-process
// call and the figures less a bare process start are printed too.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "services/query_server.h"
#include "tools/fixtures/fake_gameserver.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

bool run_quiet(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Microseconds per run, or a negative number when the program did not run cleanly.
double per_run_us(const std::vector<std::string>& argv, int n) {
  if (!run_quiet(argv)) return -1;
  const auto t0 = clock_type::now();
  for (int i = 0; i < n; ++i)
    if (!run_quiet(argv)) return -1;
  return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count() / n;
}

}  // namespace

int main(int, char** argv) {
  zarn::fixtures::FakeGameConfig cfg;
  cfg.hostname = "Zarn Bench";
  cfg.map = "q2dm1";
  for (int i = 1; i <= 12; ++i) cfg.players.push_back({i, 20 + i, "Player" + std::to_string(i)});
  zarn::fixtures::FakeGameServer srv(cfg);
  if (!srv.start()) {
    std::printf("cannot start the fake game server: %s\n", srv.error().c_str());
    return 1;
  }
  const std::string port = std::to_string(srv.port());
  const std::string addr = "127.0.0.1:" + port;

  const int n_inproc = 5000;
  auto t0 = clock_type::now();
  for (int i = 0; i < n_inproc; ++i) {
    auto r = zarn::query_server("127.0.0.1", srv.port());
    if (!r.ok() || r.value().players != 12) {
      std::printf("query failed: %s\n", r.ok() ? "wrong reply" : r.error().c_str());
      return 1;
    }
  }
  const double inproc = std::chrono::duration<double, std::micro>(clock_type::now() - t0).count() / n_inproc;

  const int n = 300;
  double qstat = per_run_us({"quakestat", "-raw", ",", "-P", "-q2s", addr}, n);
  if (qstat < 0) qstat = per_run_us({"qstat", "-raw", ",", "-P", "-q2s", addr}, n);
  const double spawn = per_run_us({"/bin/true"}, n);
  const std::string invoke = (std::filesystem::path(argv[0]).parent_path() / "zarn-invoke").string();
  const double inv = std::filesystem::exists(invoke)
                         ? per_run_us({invoke, "query_server", "{\"ip\":\"127.0.0.1\",\"port\":" + port + "}"}, n)
                         : -1;

  std::printf("query_server in process           %9.1f us/query (%d queries)\n", inproc, n_inproc);
  if (qstat < 0) {
    std::printf("qstat not found (Debian package qstat)\n");
    return 0;
  }
  std::printf("qstat, one process per query      %9.1f us/query (%d queries)\n", qstat, n);
  std::printf("bare process start (/bin/true)    %9.1f us\n", spawn);
  std::printf("ratio in-process / qstat           %8.3f (target <= 1.2)\n", inproc / qstat);
  std::printf("ratio in-process / (qstat - start) %8.3f\n", inproc / (qstat - spawn));
  if (inv > 0) {
    std::printf("zarn-invoke, one process per query %9.1f us/query\n", inv);
    std::printf("ratio zarn-invoke / qstat          %8.3f (target <= 1.2)\n", inv / qstat);
    std::printf("ratio (zarn-invoke - start) / (qstat - start) %8.3f\n", (inv - spawn) / (qstat - spawn));
  }
  std::printf("fake server answered %zu requests\n", srv.requests());
  return 0;
}
