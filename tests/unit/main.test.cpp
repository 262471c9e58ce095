// The process entry's two paths, the context thread and the assembly order.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/relaunch.h"
#include "src/app.h"

namespace {

// Starts out as not elevated with a known path, and each test changes just what it needs.
// Relaunches are recorded and nothing is started.
struct FakeOs : plat::Os {
  bool elevated = false;
  std::optional<std::string> exe = "/home/jos\xC3\xA9/juegos/zarn/zarn";
  std::vector<std::string> relaunched;
  bool is_process_elevated() override { return elevated; }
  std::optional<std::string> current_exe() override { return exe; }
  void relaunch_elevated(const std::string& e) override { relaunched.push_back(e); }
};

// With elevation present the body runs once in this process, and no relaunch is asked for.
TEST(Main, ElevatedRunsInThisProcess) {
  FakeOs os;
  os.elevated = true;
  int runs = 0;
  EXPECT_EQ(zarn::main_entry(os, [&] { ++runs; }), 0);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(os.relaunched.empty());
}

// Without elevation the body must not run here: the process hands over to the new instance and
// ends with 0.
TEST(Main, NotElevatedRelaunchesItsOwnPathAndEnds) {
  FakeOs os;
  int runs = 0;
  EXPECT_EQ(zarn::main_entry(os, [&] { ++runs; }), 0);
  EXPECT_EQ(runs, 0);
  ASSERT_EQ(os.relaunched.size(), 1u);
  EXPECT_EQ(os.relaunched[0], *os.exe);  // non-ASCII path unchanged
}

// With no path there is nothing to relaunch, so the entry ends with 101 and a message on stderr.
// The body fails the test if it is run after all.
TEST(Main, UnknownOwnPathIsFatal) {
  FakeOs os;
  os.exe.reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(zarn::main_entry(os, [] { FAIL(); }), 101);
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
  EXPECT_TRUE(os.relaunched.empty());
}

TEST(Main, SystemOsReportsTheRealState) {
  EXPECT_EQ(plat::system_os().is_process_elevated(), geteuid() == 0);
  auto exe = plat::system_os().current_exe();
  ASSERT_TRUE(exe);
  // The test depends on the name of its own executable: renaming the target means changing this
  // too.
  EXPECT_EQ(std::filesystem::path(*exe).filename(), "main_test");
}

// The part after pkexec, run for real: the new instance starts in our folder, on our
// display, and hostile path text stays text.
TEST(Main, RelaunchKeepsFolderAndDisplayAndRunsNoOutsideText) {
  namespace fs = std::filesystem;
  // The folder name holds spaces, quotes and a command substitution, the file name a semicolon. If
  // a shell ever read them as code, a file called pwned could appear. The process id keeps
  // parallel runs apart.
  fs::path dir = fs::temp_directory_path() / ("zarn relaunch $(touch pwned) 'q' " + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path exe = dir / "la\xC3\xB1" "cher;echo pwned";
  fs::path out = dir / "seen";
  {
    std::ofstream f(exe);
    // Writes to a relative path, so the result lands in the expected folder only if the program
    // was started there. The last field is the number of arguments, which must be 0.
    f << "#!/bin/sh\nprintf '%s|%s|%s|%s' \"$(pwd)\" \"$DISPLAY\" \"$XAUTHORITY\" \"$#\" > seen\n";
  }
  fs::permissions(exe, fs::perms::owner_all);
  // No Xauthority path is given, yet /home/u/.Xauthority is expected below: it is derived from the
  // home folder.
  plat::linux_os::SessionEnv env{":7", nullptr, "/home/u", nullptr, nullptr};
  auto argv = plat::linux_os::relaunch_argv(exe.string(), dir.string(), env);
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[0], "/usr/bin/pkexec");
  EXPECT_EQ(argv.back(), exe.string());
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> a;
    // Skips argv[0], which is pkexec, and runs the rest directly. That needs no authentication but
    // still tests the real arguments.
    for (size_t i = 1; i < argv.size(); ++i) a.push_back(argv[i].data());
    a.push_back(nullptr);
    // Moves away first, so that the folder seen by the program can only come from the arguments.
    chdir("/");
    execv(a[0], a.data());
    // Reached only if execv failed. _exit() keeps the child from running the test program's own
    // exit handlers.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(out);
  std::string seen((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(seen, dir.string() + "|:7|/home/u/.Xauthority|0");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
  fs::remove_all(dir);
}

TEST(Run, ServicesInOrderThenTheHandler) {
  plat::Builder b = zarn::assemble();
  std::vector<std::string> names;
  for (auto& p : b.plugins()) names.push_back(p->name());
  // Comparing whole vectors makes the order part of the check, not just the names.
  EXPECT_EQ(names, (std::vector<std::string>{"shell", "opener", "http"}));
  // The handler is the launcher's dispatch, not the builder's default.
  bool answered = false;
  plat::Invoke call{"file_exists", plat::Payload::from_json(R"({"path":"no/such/file"})"),
                    plat::Resolver([&](bool, std::string) { answered = true; }), "main"};
  bool known = b.handler()(std::move(call));
  EXPECT_EQ(known, answered);
}

TEST(Run, ContextBuiltOnAThreadWithAn8MiBStack) {
  pthread_t caller = pthread_self();
  size_t stack = 0;
  bool other_thread = false;
  // The callable runs on another thread, and its result is handed back here. The locals it fills
  // are read only after build_context() has returned.
  plat::Context ctx = zarn::build_context([&] {
    pthread_attr_t attr;
    // Asks for the attributes of the running thread, so the size is the one really in use and not
    // a default.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
    plat::Context c;
    c.config.product_name = "built";
    return c;
  });
  EXPECT_TRUE(other_thread);
  // 8 << 20 is 8388608 bytes. A larger stack passes too, since the system may round the size up.
  EXPECT_GE(stack, size_t{8} << 20);
  EXPECT_EQ(ctx.config.product_name, "built");
}

TEST(RunDeathTest, FailingContextEndsWith101) {
  // The statement runs in a child process, so its exit does not end the test program. The
  // exception's own text must come on stderr before the general message.
  EXPECT_EXIT(zarn::build_context([]() -> plat::Context { throw std::runtime_error("bad constant"); }),
              testing::ExitedWithCode(101), "bad constant\n.*application context failed during its creation");
}

}  // namespace

namespace {

// The real binary, elevated (as root) and without a display: the platform cannot set
// the application up, which is fatal with 101.
TEST(MainBinary, NoDisplayIsASetupFailure) {
  if (geteuid() != 0) GTEST_SKIP() << "not elevated: the binary would re-launch itself";
  // The launcher is built beside this test.
  auto zarn = std::filesystem::path(*plat::system_os().current_exe()).parent_path() / "zarn";
  ASSERT_TRUE(std::filesystem::exists(zarn)) << zarn;
  // Stderr is joined to stdout because popen() reads only the latter. Both display variables are
  // removed, or a desktop session would let the setup succeed.
  std::string cmd = "cd / && env -u DISPLAY -u WAYLAND_DISPLAY '" + zarn.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The status is that of the shell, which passes on the exit code of its last command, here the
  // launcher's.
  int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_TRUE(out.starts_with("Failed to setup app: ")) << out;
}

}  // namespace

namespace {

// pkexec refuses a parent that has exited; the process that starts it does exit at once.
TEST(Main, RelaunchedProgramKeepsALiveParent) {
  namespace fs = std::filesystem;
  fs::path out = fs::temp_directory_path() / ("zarn-parent-" + std::to_string(getpid()));
  const fs::path gone = out.string() + ".gone", unfinished = out.string() + ".unfinished";
  for (const auto& p : {out, gone, unfinished}) fs::remove(p);
  // The program looks at its parent once told that the caller has been reaped, and its
  // answer appears whole.
  std::string script = "first=$PPID; i=0; while [ ! -e '" + gone.string() + "' ] && [ $i -lt 200 ]; do "
                       "sleep 0.05; i=$((i+1)); done; now=$(ps -o ppid= -p $$ | tr -d ' '); "
                       "kill -0 \"$first\" && echo \"$first $now\" > '" + unfinished.string() + "' && mv '" +
                       unfinished.string() + "' '" + out.string() + "'";
  pid_t caller = fork();
  if (caller == 0) {
    plat::linux_os::spawn_with_waiting_parent({"/bin/sh", "-c", script});
    _exit(0);  // like main after the re-launch
  }
  int status = 0;
  waitpid(caller, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ofstream{gone};
  for (int i = 0; i < 300 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(out);
  pid_t first = 0, now = 0;
  in >> first >> now;
  EXPECT_NE(first, caller);  // not the process that ended
  EXPECT_GT(first, 1);
  EXPECT_EQ(now, first);     // and still its parent after the caller is gone
  for (const auto& p : {out, gone, unfinished}) fs::remove(p);
}

}  // namespace
