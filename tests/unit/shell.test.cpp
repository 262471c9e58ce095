/*
 * Runs the shell service against real child processes; the first test calls only the program
 * lookup. To have something to run, a test writes a small sh script under the game's file name,
 * then judges the run by the JSON answer, the messages on a channel and the files the script left
 * in the scratch folder. A spawn is answered with the pid while the script may still be running,
 * so tests that need its finished files wait for "Terminated" first.
 */
#include "platform/services/shell.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/services/json.h"
#include "platform/services/services.h"
#include "service_host.h"

namespace {

using namespace testing_host;

// Runs each test in a scratch game folder holding a fake "quake2.exe".
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    shell_ = plat::services::make_shell();
    shell_->setup(host_);
  }
  // Children are ended first, so that none is still writing when the folder is removed with the
  // fixture; the working directory moves back before that removal too.
  void TearDown() override {
    shell_->on_exit();
    fs::current_path(old_cwd_);
  }
  void fake_game(const std::string& body) {
    write_file(dir_.path() / "quake2.exe", "#!/bin/sh\n" + body, fs::perms::owner_all);
  }
  // args_json goes into the payload as it stands, so it must be JSON. A successful answer is the
  // bare pid; output and the end arrive on the channel.
  std::optional<Answer> spawn(const std::string& args_json, uint64_t channel = 7) {
    return call(*shell_, "spawn",
                "{\"program\":\"abrir_quake2\",\"args\":" + args_json +
                    ",\"options\":{},\"onEvent\":\"__CHANNEL__:" + std::to_string(channel) + "\"}");
  }

  // Members are destroyed in reverse order: the service goes before the host it was set up with,
  // and the folder goes last.
  TempDir dir_;
  fs::path old_cwd_;
  FakeHost host_;
  std::unique_ptr<plat::Plugin> shell_;
};

// Reads the state letter from /proc: in "812 (sh) S 1" it stands two characters after the last
// ')'. The last one is sought because the name in brackets may itself hold a ')'. A missing
// process reads as empty text, and a zombie, state Z, counts as dead although its pid still
// exists.
bool alive(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) != "Z";
}

bool wait_dead(pid_t pid) {
  for (int i = 0; i < 200 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return !alive(pid);
}

// Each piece must end in a NUL; text after the last one is dropped. "a\0\0" gives "a" and "", so
// empty arguments survive, and empty input gives no pieces.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0, z;
  while ((z = s.find('\0', start)) != std::string::npos) {
    out.push_back(s.substr(start, z - start));
    start = z + 1;
  }
  return out;
}

TEST(FindProgram, ExecutableFolderFirstThenWorkingDirectory) {
  TempDir exe, cwd;
  // Written without an execute bit: the lookup asks only for a file, and whether it can run shows
  // later, at the start.
  write_file(cwd.path() / "quake2.exe", "x");
  EXPECT_EQ(plat::services::find_program("quake2.exe", exe.str(), cwd.str()), cwd.str() + "/quake2.exe");
  write_file(exe.path() / "quake2.exe", "x");
  EXPECT_EQ(plat::services::find_program("quake2.exe", exe.str(), cwd.str()), exe.str() + "/quake2.exe");
  EXPECT_EQ(plat::services::find_program("quake2.exe", "", cwd.str()), cwd.str() + "/quake2.exe");
  EXPECT_EQ(plat::services::find_program("other.exe", exe.str(), cwd.str()), std::nullopt);
  // A folder of that name is no program; nothing is taken from PATH.
  fs::create_directory(exe.path() / "game");
  EXPECT_EQ(plat::services::find_program("game", exe.str(), cwd.str()), std::nullopt);
  EXPECT_EQ(plat::services::find_program("sh", exe.str(), cwd.str()), std::nullopt);
}

TEST_F(Shell, SpawnPassesTheArgumentVectorUnchanged) {
  // Each argument is followed by a NUL, the one byte no argument can hold, so spaces and empty
  // strings stay distinct. With no arguments the redirection still creates an empty argv.bin.
  fake_game("printf '%s' $$ > pid.txt\nfor a; do printf '%s\\0' \"$a\"; done > argv.bin\n");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"+set", "game", "zarn"},
      {"+connect", "10.0.0.5:27910"},
      {"two words", "$(touch pwned)", "`id`", "'\"", ";|&", "", "\xc3\xb1"},
  };
  uint64_t channel = 100;
  for (const auto& args : cases) {
    // FakeHost keeps a channel's messages, so a reused number would let the wait below return at
    // once on the previous case's "Terminated".
    ++channel;
    fs::remove(dir_.path() / "argv.bin");
    fs::remove(dir_.path() / "pid.txt");
    std::string json = "[";
    for (const auto& a : args) json += (json.size() > 1 ? "," : "") + plat::json_quote(a);
    json += "]";
    auto answer = spawn(json, channel);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ok) << answer->json;
    host_.wait_for(channel, "Terminated");
    EXPECT_EQ(split_nul(read_file(dir_.path() / "argv.bin")), args) << json;
    EXPECT_EQ(read_file(dir_.path() / "pid.txt"), answer->json);  // answers the child's pid
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
}

TEST_F(Shell, RefusalsAndFailures) {
  fake_game("exit 0\n");
  // The scope knows the program as abrir_quake2, so its file name is refused although the file
  // exists, and so is the right name when asked for as a sidecar.
  const struct {
    const char* payload;
    const char* rejection;
  } cases[] = {
      {R"({"program":"quake2.exe","args":[]})", "program not allowed on the configured shell scope: quake2.exe"},
      {R"({"program":"sh","args":["-c","id"]})", "program not allowed on the configured shell scope: sh"},
      {R"({"program":"abrir_quake2","args":[],"options":{"sidecar":true}})",
       "program not allowed on the configured shell scope: abrir_quake2"},
      {R"({"args":[]})", "invalid args `program` for command `plugin:shell|spawn`: missing required key"},
      {R"({"program":"abrir_quake2","args":"+set game zarn"})",
       "invalid args `args` for command `plugin:shell|spawn`: expected a list of strings"},
  };
  for (const auto& c : cases) {
    auto a = call(*shell_, "spawn", c.payload);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (Answer{false, quoted(c.rejection)})) << c.payload;
  }
  // No scope at all (a call the ACL did not grant) runs nothing either.
  plat::PluginCall unscoped;
  std::promise<Answer> p;
  unscoped.command = "spawn";
  unscoped.payload = plat::Payload::from_json(R"({"program":"abrir_quake2","args":[]})");
  unscoped.resolver = plat::Resolver([&](bool ok, std::string j) { p.set_value({ok, j}); });
  ASSERT_TRUE(shell_->handle(std::move(unscoped)));
  EXPECT_EQ(p.get_future().get().json, quoted("program not allowed on the configured shell scope: abrir_quake2"));

  // From here the scope lets the call through and the start itself fails: 2 is ENOENT for the
  // missing file, 13 is EACCES for one without an execute bit.
  fs::remove(dir_.path() / "quake2.exe");
  EXPECT_EQ(*spawn("[]"), (Answer{false, quoted("No such file or directory (os error 2)")}));
  write_file(dir_.path() / "quake2.exe", "#!/bin/sh\n", fs::perms::owner_read);
  auto a = spawn("[]");
  EXPECT_FALSE(a->ok);
  EXPECT_NE(a->json.find("(os error 13)"), std::string::npos) << a->json;
}

TEST_F(Shell, OptionsThatChangeWhatRunsAreRefusedAndNothingStarts) {
  fake_game("touch ran\n");
  const struct {
    const char* args;
    const char* options;
    const char* key;
    const char* what;
  } cases[] = {
      {"[]", R"({"env":{"LD_PRELOAD":"/tmp/x.so"}})", "options.env", "setting the environment is not allowed"},
      {"[]", R"({"env":{}})", "options.env", "setting the environment is not allowed"},
      {"[]", R"({"cwd":"/"})", "options.cwd", "setting the working directory is not allowed"},
      {"[]", R"({"cwd":""})", "options.cwd", "setting the working directory is not allowed"},
      {R"(["+set","game\u0000x"])", "{}", "args", "an argument holds a NUL character"},
  };
  for (const char* command : {"spawn", "execute"}) {
    for (const auto& c : cases) {
      const std::string payload = std::string(R"({"program":"abrir_quake2","args":)") + c.args +
                                  R"(,"options":)" + c.options + "}";
      auto a = call(*shell_, command, payload);
      ASSERT_TRUE(a) << payload;
      EXPECT_EQ(*a, (Answer{false, quoted(std::string("invalid args `") + c.key + "` for command `plugin:shell|" +
                                          command + "`: " + c.what)}))
          << payload;
    }
  }
  // A child started by mistake needs a moment to create its file; an immediate check could miss
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(dir_.path() / "ran"));
  // Absent values are no options: the program runs.
  auto a = call(*shell_, "execute", R"({"program":"abrir_quake2","args":[],"options":{"cwd":null,"env":null}})");
  ASSERT_TRUE(a && a->ok) << (a ? a->json : "no answer");
  EXPECT_TRUE(fs::exists(dir_.path() / "ran"));
}

TEST_F(Shell, ProgramGetsNoOtherOpenFileOfTheLauncher) {
  const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 57);  // no close-on-exec
  ASSERT_EQ(leaked, 57);
  // The script looks at its own descriptor table, where 57 appears only if it was inherited.
  fake_game("[ -e /proc/$$/fd/57 ] && echo open > fd.txt || echo closed > fd.txt\n");
  ASSERT_TRUE(spawn("[]", 9)->ok);
  host_.wait_for(9, "Terminated");
  ::close(leaked);
  EXPECT_EQ(read_file(dir_.path() / "fd.txt"), "closed\n");
}

TEST_F(Shell, KillAndStdinWriteAreNotOffered) {
  // An empty optional means the service did not take the command at all, unlike a rejected answer.
  EXPECT_EQ(call(*shell_, "kill", R"({"pid":1})"), std::nullopt);
  EXPECT_EQ(call(*shell_, "stdin_write", R"({"pid":1,"buffer":"x"})"), std::nullopt);
}

TEST_F(Shell, OutputAndEndGoToTheChannel) {
  fake_game("echo hello\nprintf 'bad \\377 byte\\r\\n'\necho oops >&2\nprintf 'no newline'\nexit 3\n");
  auto a = spawn("[]", 42);
  ASSERT_TRUE(a && a->ok) << a->json;
  auto messages = host_.wait_for(42, "Terminated");
  // The streams are sorted apart because their order relative to each other is not fixed; the
  // order within stdout is.
  std::vector<std::string> stdout_lines, others;
  for (const auto& m : messages)
    (m.find("\"Stdout\"") != std::string::npos ? stdout_lines : others).push_back(m);
  // Line ends are removed, CRLF included, the byte \377 becomes U+FFFD, and a last piece without a
  // newline still counts as a line.
  EXPECT_EQ(stdout_lines, (std::vector<std::string>{
                              R"({"event":"Stdout","payload":"hello"})",
                              "{\"event\":\"Stdout\",\"payload\":\"bad \xEF\xBF\xBD byte\"}",
                              R"({"event":"Stdout","payload":"no newline"})"}));
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0], R"({"event":"Stderr","payload":"oops"})");
  EXPECT_EQ(messages.back(), R"({"event":"Terminated","payload":{"code":3,"signal":null}})");
}

TEST_F(Shell, ExecuteRunsToCompletion) {
  fake_game("echo \"out $1\"\necho err >&2\nexit 5\n");
  auto a = call(*shell_, "execute", R"({"program":"abrir_quake2","args":["x"],"options":{}})");
  ASSERT_TRUE(a);
  // Unlike the channel's lines, the collected text keeps its newlines; the \n here is the JSON
  // escape.
  EXPECT_EQ(*a, (Answer{true, R"({"code":5,"signal":null,"stdout":"out x\n","stderr":"err\n"})"}));
  auto refused = call(*shell_, "execute", R"({"program":"quake2.exe","args":[]})");
  EXPECT_EQ(refused->json, quoted("program not allowed on the configured shell scope: quake2.exe"));
}

TEST_F(Shell, ExitEndsEveryChildStillRunning) {
  // The game starts a helper of its own and waits; both must end.
  fake_game("sleep 60 &\necho $! > helper.txt\nwait\n");
  auto game = spawn("[\"+set\",\"game\",\"zarn\"]");
  ASSERT_TRUE(game && game->ok) << game->json;
  const pid_t pid = std::stoi(game->json);
  // The spawn answer can come before the script has written the helper's pid.
  auto helper_text = wait_file(dir_.path() / "helper.txt");
  ASSERT_FALSE(helper_text.empty());
  const pid_t helper = std::stoi(helper_text);
  fake_game("exit 0\n");
  auto done = spawn("[]", 8);  // one that has already ended is left alone
  host_.wait_for(8, "Terminated");
  ASSERT_TRUE(alive(pid));
  ASSERT_TRUE(alive(helper));

  // TearDown calls this a second time, so it has to bear repetition.
  shell_->on_exit();
  EXPECT_TRUE(wait_dead(pid));
  EXPECT_TRUE(wait_dead(helper));
  auto after = spawn("[]");
  EXPECT_FALSE(after->ok);  // nothing new starts once the application exits
}

TEST_F(Shell, OpenTakesOnlyLinkAddresses) {
  for (const char* path : {"file:///etc/passwd", "/usr/bin/xterm", "quake2.exe", "javascript:alert(1)"}) {
    auto a = call(*shell_, "open", std::string("{\"path\":") + quoted(path) + "}");
    EXPECT_EQ(*a, (Answer{false, quoted(std::string("Not allowed to open path ") + path)}));
  }
}

}  // namespace
