/*
 * Tells whether the process runs as root, finds its own executable and starts it again with
 * elevated rights through pkexec. The re-launch first collects the working directory and the
 * display variables, turns them into an argument list, and then starts that list from a forked
 * child that stays to wait. Separately, it runs a function on a thread with a chosen stack size
 * and blocks until it is done.
 */
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/linux/relaunch.h"

extern char** environ;

namespace plat {
namespace {

class LinuxOs : public Os {
 public:
  bool is_process_elevated() override { return geteuid() == 0; }

  std::optional<std::string> current_exe() override {
    std::vector<char> buf(PATH_MAX);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink neither ends the text with a zero nor reports truncation. A completely filled
    // buffer may be a cut path, so it counts as a failure.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
    return std::string(buf.data(), static_cast<size_t>(n));
  }

  void relaunch_elevated(const std::string& exe) override {
    std::string cwd = "/";
    if (char* c = getcwd(nullptr, 0)) {
      cwd = c;
      std::free(c);
    }
    linux_os::SessionEnv env{std::getenv("DISPLAY"), std::getenv("XAUTHORITY"), std::getenv("HOME"),
                             std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_RUNTIME_DIR")};
    linux_os::spawn_with_waiting_parent(linux_os::relaunch_argv(exe, cwd, env));
  }
};

struct ThreadStart {
  const std::function<void()>* fn;
  const char* name;
};

void* thread_main(void* p) {
  auto* s = static_cast<ThreadStart*>(p);
  pthread_setname_np(pthread_self(), s->name);
  (*s->fn)();
  return nullptr;
}

}  // namespace

namespace linux_os {
std::vector<std::string> relaunch_argv(const std::string& exe, const std::string& cwd, const SessionEnv& env) {
  std::vector<std::string> args = {kPkexec, "/usr/bin/env"};
  auto pass = [&](const char* name, const char* value) {
    if (value) args.push_back(std::string(name) + "=" + value);
  };
  pass("DISPLAY", env.display);
  if (env.xauthority) pass("XAUTHORITY", env.xauthority);
  else if (env.home) pass("XAUTHORITY", (std::string(env.home) + "/.Xauthority").c_str());
  pass("WAYLAND_DISPLAY", env.wayland_display);
  pass("XDG_RUNTIME_DIR", env.xdg_runtime_dir);
  // The "sh" fills $0, so the directory is $1 and the executable $2. Quoted, a path such as
  // "/opt/my app/run" stays one word, and "--" keeps a directory starting with a dash from being
  // read as an option.
  args.insert(args.end(), {"/bin/sh", "-c", "cd -- \"$1\" && exec \"$2\"", "sh", cwd, exe});
  return args;
}
void spawn_with_waiting_parent(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  // These pointers refer into the copied strings, so the copy must stay unchanged until the spawn.
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t mid = fork();
  if (mid != 0) return;  // the caller goes on (and ends) without waiting
  setsid();              // not ended along with the caller's terminal
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, nullptr, 0);
  _exit(0);
}
}  // namespace linux_os

Os& system_os() {
  static LinuxOs os;
  return os;
}

bool run_on_thread_and_join(const char* name, size_t stack_size, const std::function<void()>& fn,
                            std::string* error) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, stack_size);
  // Lives on this stack frame, which is sound because the join below outlasts the thread's use of
  // it.
  ThreadStart start{&fn, name};
  pthread_t t;
  if (rc == 0) rc = pthread_create(&t, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")";
    return false;
  }
  pthread_join(t, nullptr);
  return true;
}

}  // namespace plat
