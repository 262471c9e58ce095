// The fake game server checked against an independent status client: Debian's qstat
// (installed as "quakestat") must read what query_server reads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "services/query_server.h"
#include "tools/fixtures/fake_gameserver.h"
#include "tools/fixtures/fixture_process.h"

using namespace zarn;
using fixtures::FakeGameConfig;
using fixtures::FakeGameServer;

namespace {

// Runs a program found on the PATH and returns its standard output. The result is empty when the
// pipe fails, the program could not be started, or it did not exit normally; other exit codes
// still return the text.
std::optional<std::string> run_capture(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  // In the child, standard output becomes the pipe's write end before the program is started. If
  // exec returns at all it failed, and _exit(127) ends the child without running the test
  // program's exit handlers.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its own write end by now; otherwise the read loop would never see end of
  // file.
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // 127 is the code the child uses when exec fails, so the caller can tell a missing program from
  // one that ran and try another name.
  if (!WIFEXITED(st) || WEXITSTATUS(st) == 127) return std::nullopt;
  return text;
}

// Keeps empty parts, so "a", two tabs and "b" give three fields and later columns stay in place.
// An empty string gives one empty part.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  parts.push_back(cur);
  return parts;
}

// What qstat read, from its tab-separated raw output: the server line, then one line per player.
struct QstatView {
  std::string name, map;
  uint64_t max_players = 0;
  std::vector<std::string> players;
};

QstatView qstat_view(uint16_t port) {
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  std::optional<std::string> out;
  // Debian's name is tried first, then the upstream one.
  for (const char* prog : {"quakestat", "qstat"}) {
    // Asks for tab-separated output with a line per player (-P), treating the address as a Quake
    // II server (-q2s).
    out = run_capture({prog, "-raw", "\t", "-P", "-q2s", addr});
    if (out) break;
  }
  if (!out) {
    ADD_FAILURE() << "qstat is not installed (Debian package qstat; tools/install-deps installs it)";
    return {};
  }
  QstatView v;
  std::istringstream lines(*out);
  std::string line;
  std::getline(lines, line);
  const auto f = split(line, '\t');
  // Q2S, address, name, map, max players, players, ping, retries
  EXPECT_GE(f.size(), 6u) << *out;
  // The expectation above records the failure but does not stop the function, so this return keeps
  // the indexing below within range.
  if (f.size() < 6) return v;
  EXPECT_EQ(f[0], "Q2S");
  v.name = f[2];
  v.map = f[3];
  v.max_players = std::stoull(f[4]);
  while (std::getline(lines, line) && !line.empty()) v.players.push_back(split(line, '\t').at(0));
  // The server line states a player count of its own, which must equal the number of player lines
  // that followed.
  EXPECT_EQ(std::stoull(f[5]), v.players.size()) << *out;
  return v;
}

// Both clients query the same running server one after the other, so its reply must not change
// between the two requests.
void expect_same_view(uint16_t port) {
  auto ours = query_server("127.0.0.1", port);
  ASSERT_TRUE(ours.ok()) << ours.error();
  const QstatView theirs = qstat_view(port);
  EXPECT_EQ(ours.value().name, theirs.name);
  EXPECT_EQ(ours.value().map, theirs.map);
  EXPECT_EQ(ours.value().max_players, theirs.max_players);
  EXPECT_EQ(ours.value().players_list, theirs.players);
  EXPECT_EQ(ours.value().players, theirs.players.size());
}

// Starts a server for the configuration and keeps it alive until both clients are done.
void expect_same_view(const FakeGameConfig& cfg) {
  FakeGameServer srv(cfg);
  ASSERT_TRUE(srv.start()) << srv.error();
  expect_same_view(srv.port());
}

TEST(QstatCrossCheck, ConfiguredFakeServer) {
  FakeGameConfig cfg;
  cfg.hostname = "Zarn \"Cross\", Check [EU] #1";
  cfg.map = "q2dm8";
  cfg.maxclients = "24";
  // The names carry spaces, brackets and a comma, and one score is negative, to show that neither
  // client mistakes them for separators.
  cfg.players = {{0, 20, "Alpha"}, {3, 21, "Bravo Two"}, {6, 22, "[TAG] Ch,arlie"}, {-2, 999, "x"}};
  cfg.extra_info = {{"gamename", "zarn"}, {"timelimit", "20"}};
  expect_same_view(cfg);
}

// qstat itself misreads CR LF replies, so that fault is checked by the unit tests only.
TEST(QstatCrossCheck, EmptyServer) {
  FakeGameConfig cfg;
  cfg.hostname = "Zarn Empty";
  cfg.map = "base1";
  cfg.maxclients = "8";
  expect_same_view(cfg);
}

TEST(QstatCrossCheck, ReplayedRealReply) {
  // Falls back to the current directory, so without the variable the test must be run from the
  // source root.
  const char* src = std::getenv("ZARN_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/tests/fixtures/q2-status-reply-real.bin", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  FakeGameConfig cfg;
  cfg.replay = s.str();
  // Checked before use: a missing or altered file would otherwise show up as a confusing mismatch
  // between the clients.
  ASSERT_EQ(cfg.replay->size(), 613u);
  expect_same_view(cfg);
}

// The program the end-to-end runs start, with its options, ready line and clean stop.
TEST(QstatCrossCheck, FakeGameServerProgram) {
  fixtures::FixtureProcess p("zarn-fake-gameserver", {"--port", "0", "--hostname", "Zarn Program", "--map", "city3",
                                                      "--maxclients", "+12", "--player", "Solo One", "--players", "2"});
  const std::string& ready = p.ready_line();
  ASSERT_TRUE(ready.starts_with("ready 127.0.0.1:")) << ready;
  const auto port = static_cast<uint16_t>(std::stoi(ready.substr(ready.rfind(':') + 1)));
  // The maximum was given as "+12", so both clients have to read a signed number the same way.
  expect_same_view(port);
  auto r = query_server("127.0.0.1", port);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().name, "Zarn Program");
  EXPECT_EQ(r.value().max_players, 12u);
  // The named player comes first, followed by the two generated ones that "--players 2" adds.
  EXPECT_EQ(r.value().players_list, (std::vector<std::string>{"Solo One", "Player1", "Player2"}));
  EXPECT_EQ(p.stop(), 0);
}

}  // namespace
