// query_server against fake game servers on loopback, one query after another, and qstat
// querying the same servers. qstat is measured two ways: one process over many servers with
// one query in flight at a time (its per-query cost without the process start, the
// like-for-like figure), and one process per query (beside zarn-invoke doing the same).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "services/query_server.h"
#include "tools/fixtures/fake_gameserver.h"
#include "timing.h"

// Handed to posix_spawnp so that the programs inherit this process's environment.
extern char** environ;

using zarn::bench::median;

namespace {

using clock_type = std::chrono::steady_clock;

double since_us(clock_type::time_point t0) {
  return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

// Finds the program through PATH, discards its output and waits for it. True means it started and
// exited with status 0; a death by signal counts as failure.
bool run_quiet(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // These pointers refer to argv's own strings, which outlive the spawn call. The cast only
  // satisfies the exec-style signature.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // On a failed spawn there is no child, and pid must not be waited for.
  if (rc != 0) return false;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Median microseconds per run, or a negative number when the program did not run cleanly.
double per_run_us(const std::vector<std::string>& argv, int n) {
  // An untimed first run shows whether the program works at all and brings its files into the
  // cache.
  if (!run_quiet(argv)) return -1;
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    const auto t0 = clock_type::now();
    if (!run_quiet(argv)) return -1;
    t.push_back(since_us(t0));
  }
  return median(t);
}

// Each address needs its own -q2s, so two servers give the six fixed arguments plus four. -maxsim
// 1 keeps one query in flight, to match the sequential loop in main.
std::vector<std::string> qstat_args(const std::string& prog, const std::vector<std::string>& addrs) {
  std::vector<std::string> a = {prog, "-maxsim", "1", "-raw", ",", "-P"};
  for (const auto& x : addrs) a.insert(a.end(), {"-q2s", x});
  return a;
}

}  // namespace

int main(int, char** argv) {
  const int n_servers = 200;
  zarn::fixtures::FakeGameConfig cfg;
  cfg.hostname = "Zarn Bench";
  cfg.map = "q2dm1";
  for (int i = 1; i <= 12; ++i) cfg.players.push_back({i, 20 + i, "Player" + std::to_string(i)});
  // Held by pointer so that a server keeps its address while the vector grows. They stay alive for
  // all the measurements below.
  std::vector<std::unique_ptr<zarn::fixtures::FakeGameServer>> servers;
  std::vector<std::string> addrs;
  for (int i = 0; i < n_servers; ++i) {
    servers.push_back(std::make_unique<zarn::fixtures::FakeGameServer>(cfg));
    if (!servers.back()->start()) {
      std::printf("cannot start a fake game server: %s\n", servers.back()->error().c_str());
      return 1;
    }
    addrs.push_back("127.0.0.1:" + std::to_string(servers.back()->port()));
  }

  // In process: every server once per round, one query after another.
  std::vector<double> rounds;
  for (int round = 0; round < 15; ++round) {
    const auto t0 = clock_type::now();
    for (const auto& s : servers) {
      auto r = zarn::query_server("127.0.0.1", s->port());
      // The player count must match the 12 configured above, so that an incomplete answer is not
      // timed as a success.
      if (!r.ok() || r.value().players != 12) {
        std::printf("query failed: %s\n", r.ok() ? "wrong reply" : r.error().c_str());
        return 1;
      }
    }
    // Each round gives the mean over its 200 queries; the median is then taken over the 15 rounds.
    rounds.push_back(since_us(t0) / n_servers);
  }
  const double inproc = median(rounds);
  std::printf("query_server in process              %9.1f us/query (%d servers x 15 rounds)\n", inproc, n_servers);

  std::string prog = "quakestat";
  // The program may be installed under either name, so a trial run decides which one is used.
  if (per_run_us(qstat_args(prog, {addrs[0]}), 1) < 0) prog = "qstat";
  const double one = per_run_us(qstat_args(prog, {addrs[0]}), 31);
  if (one < 0) {
    std::printf("qstat not found (Debian package qstat)\n");
    // A missing qstat is no failure: the in-process figure has already been printed.
    return 0;
  }
  const double all = per_run_us(qstat_args(prog, addrs), 15);
  // Subtracting the one-server run removes the process start and one query, leaving 199 queries.
  // With 2,000 us for one server and 21,900 us for all, that is 19,900 / 199 = 100 us each.
  const double qstat_query = (all - one) / (n_servers - 1);
  std::printf("qstat, one process, one at a time    %9.1f us/query ((%d servers - 1 server) / %d)\n", qstat_query,
              n_servers, n_servers - 1);
  std::printf("ratio query_server / qstat           %9.2f (target <= 1.2)\n", inproc / qstat_query);

  // A program that does nothing shows how much of the per-process figures is merely starting a
  // process.
  const double spawn = per_run_us({"/bin/true"}, 31);
  std::printf("qstat, one process per query         %9.1f us (a bare process start: %.1f us)\n", one, spawn);
  const std::string invoke = (std::filesystem::path(argv[0]).parent_path() / "zarn-invoke").string();
  // Looked up in the folder this program was started from; the comparison is left out when it is
  // not there.
  if (std::filesystem::exists(invoke)) {
    const std::string port = std::to_string(servers[0]->port());
    const double inv = per_run_us({invoke, "query_server", "{\"ip\":\"127.0.0.1\",\"port\":" + port + "}"}, 31);
    std::printf("zarn-invoke, one process per query   %9.1f us (ratio to qstat %.2f)\n", inv, inv / one);
  }
  size_t answered = 0;
  for (const auto& s : servers) answered += s->requests();
  std::printf("fake servers answered %zu requests\n", answered);
  return 0;
}
