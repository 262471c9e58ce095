// zarn-invoke as a process: exit codes and what goes to which stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Starts the built tool as a child process and checks its exit code and the text on both output
// streams. Each test has a scratch folder with one small file, and the child runs there so that
// relative paths in the arguments resolve to known files. Output is captured in files and read
// back after the child has ended, so no full pipe can stall it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  // Stays -1 when the tool could not be started. A finished child gives 0 or more, so no expected
  // code matches by accident.
  int code = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ZarnInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("zarn-invoke-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "present.txt") << "x";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool in dir_ with standard input closed off.
  ToolRun run(const std::vector<std::string>& args) {
    // argv holds bare pointers into tool and copy, so both must stay alive and unresized until
    // posix_spawn returns.
    std::vector<char*> argv;
    std::string tool = ZARN_INVOKE_PATH;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Applied in the child before the tool starts, so "present.txt" in the arguments means the
    // file made by SetUp.
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    pid_t pid;
    ToolRun r;
    const int rc = posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal is reported as a shell would: signal 11 gives 139.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  fs::path dir_;
};

TEST_F(ZarnInvoke, ExitCodesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;  // exact, or a prefix when it ends with "..."
  };
  const Case cases[] = {
      {{"query_server", R"({"ip":"x","port":70000})"}, 1,
       "\"invalid args `port` for command `query_server`: invalid value: integer `70000`, expected u16\"\n", ""},
      {{"file_exists", R"({"path":"present.txt","size":1})"}, 0, "true\n", ""},
      {{"file_exists", R"({"path":"absent.txt"})"}, 0, "false\n", ""},
      {{"verify_file_hash"}, 1,
       "\"invalid args `path` for command `verify_file_hash`: command verify_file_hash missing required key path\"\n", ""},
      {{"file_exists", "bytes"}, 1,
       "\"invalid args `path` for command `file_exists`: command file_exists expected a value for key path but the IPC "
       "call used a bytes payload\"\n",
       ""},
      {{"File_exists", R"({"path":"present.txt"})"}, 2, "", "Command File_exists not found\n"},
      {{"file_exists ", "{}"}, 2, "", "Command file_exists  not found\n"},
      // Integers past 64 bits are JSON text; the dispatch reads them.
      {{"file_exists", R"({"path":"present.txt","n":[18446744073709551616,-9223372036854775809]})"}, 0, "true\n", ""},
      {{"query_server", R"({"ip":"x","port":100000000000000000000})"}, 1,
       "\"invalid args `port` for command `query_server`: invalid type: floating point `100000000000000000000.0`, "
       "expected u16\"\n",
       ""},
      {{"file_exists", R"({"path":)"}, 64, "", "zarn-invoke: ARGS_JSON is not JSON text: ..."},
      {{"file_exists", R"({"n":01})"}, 64, "", "zarn-invoke: ARGS_JSON is not JSON text: ..."},
      {{"file_exists", "'{}'"}, 64, "", "zarn-invoke: ARGS_JSON is not JSON text: ..."},
      {{}, 64, "", "usage: zarn-invoke COMMAND [ARGS_JSON | bytes]\n"},
      {{"file_exists", "{}", "{}"}, 64, "", "usage: zarn-invoke COMMAND [ARGS_JSON | bytes]\n"},
  };
  for (const auto& c : cases) {
    const ToolRun r = run(c.args);
    const std::string what = c.args.empty() ? "<no args>" : c.args[0];
    EXPECT_EQ(r.code, c.code) << what;
    EXPECT_EQ(r.out, c.out) << what;
    if (c.err.ends_with("...")) {
      EXPECT_EQ(r.err.rfind(c.err.substr(0, c.err.size() - 3), 0), 0u) << r.err;
      EXPECT_TRUE(r.err.ends_with("\n"));
    } else {
      EXPECT_EQ(r.err, c.err) << what;
    }
  }
}

TEST_F(ZarnInvoke, DiagnosticLinesGoToStandardError) {
  // The batch check reports its run on the diagnostics sink; the answer alone is on stdout.
  const ToolRun r = run({"check_files_existence", R"({"files":[{"path":"present.txt"},["absent.txt"]]})"});
  EXPECT_EQ(r.code, 0);
  // Of the two files only the absent one is listed, whether an entry is written as an object or as
  // an array.
  EXPECT_EQ(r.out, "[\"absent.txt\"]\n");
  EXPECT_EQ(r.err.rfind("[PERF] ", 0), 0u) << r.err;
}

}  // namespace
