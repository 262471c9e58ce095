#include "platform/services/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/acl.h"
#include "platform/services/desktop.h"
#include "platform/services/json.h"
#include "platform/services/services.h"

extern char** environ;

// The shell service: runs the programs of the shell scope for the page (argument vectors as
// given, never through a shell), reports their output and end on the page's channel, and
// ends whatever still runs when the application exits.
namespace plat::services {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

std::optional<std::string> find_program(std::string_view cmd, const std::string& exe_dir, const std::string& cwd) {
  // stat follows symbolic links, so a link to a regular file counts. Execute permission is not
  // looked at here; a file without it fails later in posix_spawn.
  auto regular = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  if (cmd.empty()) return std::nullopt;
  if (cmd.find('/') != std::string_view::npos) {
    std::string p(cmd);
    return regular(p) ? std::optional(p) : std::nullopt;
  }
  for (const auto& dir : {exe_dir, cwd}) {
    if (dir.empty()) continue;
    std::string p = dir + "/" + std::string(cmd);
    if (regular(p)) return p;
  }
  return std::nullopt;
}

namespace {

// Cuts off the last component: "/opt/app/launcher" gives "/opt/app", and "/launcher" gives "/"
// instead of an empty string, which find_program would skip.
std::string exe_dir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string p(buf, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash == 0 ? 1 : slash);
}

std::string current_dir() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

std::string refusal(std::string_view program) {
  return "program not allowed on the configured shell scope: " + std::string(program);
}

// The `cmd` that the scope lets `program` run, or nothing.
std::optional<std::string> scoped_cmd(const CallScopes& scopes, std::string_view program, bool sidecar,
                                      bool has_args) {
  auto text = [](const ScopeEntry& e, const char* k) -> std::optional<std::string> {
    auto it = e.find(k);
    if (it == e.end()) return std::nullopt;
    if (auto s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
  };
  auto flag = [](const ScopeEntry& e, const char* k) {
    auto it = e.find(k);
    if (it == e.end()) return false;
    auto b = std::get_if<bool>(&it->second);
    return b && *b;
  };
  // Both deny lists are read before any allow entry, so a deny in either scope beats an allow in
  // the other. An entry without a text name matches no program, not even an empty one.
  for (const ScopeRecord* rec : {scopes.command, scopes.global})
    if (rec)
      for (const auto& e : rec->deny)
        if (text(e, "name") == program) return std::nullopt;
  // The command's own scope comes before the global one, and the first fitting entry decides.
  // sidecar must agree both ways, a missing flag counting as false. Without args set to true, an
  // entry still admits a call that passes no arguments. One without a text cmd is passed over.
  for (const ScopeRecord* rec : {scopes.command, scopes.global}) {
    if (!rec) continue;
    for (const auto& e : rec->allow) {
      if (text(e, "name") != program) continue;
      if (flag(e, "sidecar") != sidecar) continue;
      if (has_args && !flag(e, "args")) continue;
      if (auto cmd = text(e, "cmd")) return cmd;
    }
  }
  return std::nullopt;
}

// A missing, non-text or unparsable reference gives nothing; run turns that into channel 0, for
// which send drops the events.
std::optional<uint64_t> channel_of(json::Args& args, std::string_view key) {
  auto e = args.get(key);
  std::string_view text;
  if (!e || e->get_string().get(text)) return std::nullopt;
  if (uint64_t id = parse_channel_ref(text)) return id;
  return std::nullopt;
}

struct Child {
  pid_t pid = -1;
  bool exited = false;  // guarded by the service's mutex; the pid stays ours until then
  bool collect = false;  // execute: keep the output for the answer instead of sending events
  uint64_t channel = 0;
  Resolver resolver;
  std::string out, err;
  // The waiter joins both readers, and reap_finished or shutdown joins the waiter. Destroying a
  // std::thread that is still joinable calls std::terminate, so a Child must not be dropped before
  // that.
  std::thread out_reader, err_reader, waiter;
  std::atomic<bool> finished{false};
};

class ShellService : public Plugin {
 public:
  ShellService() : stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ShellService() override {
    // Has to precede the close, since the readers poll stop_fd_ until they are joined.
    shutdown();
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

  std::string name() const override { return "shell"; }
  void setup(Host& host) override { host_ = &host; }
  void on_exit() override { shutdown(); }

  bool handle(PluginCall&& call) override {
    if (call.command == "spawn" || call.command == "execute") {
      // std::move is only a cast and run takes a reference, so call.command is still intact when
      // the second argument is evaluated.
      run(std::move(call), call.command == "execute");
      return true;
    }
    if (call.command == "open") {
      open(std::move(call));
      return true;
    }
    return false;
  }

 private:
  void run(PluginCall&& call, bool collect) {
    const std::string full = "plugin:shell|" + call.command;
    json::Args args(call.payload);
    args.require("program");
    auto program = args.str("program");
    auto argv_in = args.strings("args");
    auto invalid = [&](std::string_view key, std::string_view what) {
      call.resolver.reject(json_quote("invalid args `" + std::string(key) + "` for command `" + full + "`: " + std::string(what)));
    };
    bool sidecar = false;
    if (auto opts = args.get("options")) {
      simdjson::dom::object o;
      if (opts->get_object().get(o)) return invalid("options", "expected an object");
      for (auto [k, v] : o) {
        if (v.is_null()) continue;
        // The program runs as root: what it loads and where it starts stay the launcher's.
        if (k == "env") return invalid("options.env", "setting the environment is not allowed");
        if (k == "cwd") return invalid("options.cwd", "setting the working directory is not allowed");
        if (k == "sidecar" && v.get_bool().get(sidecar)) return invalid("options.sidecar", "expected a boolean");
      }
    }
    auto channel = channel_of(args, "onEvent");
    if (auto err = args.error(full)) {
      call.resolver.reject(json_quote(*err));
      return;
    }
    const std::vector<std::string> argv_args = argv_in.value_or(std::vector<std::string>{});
    // The argument vector is C strings: a NUL would cut the argument short.
    for (const auto& a : argv_args)
      if (a.find('\0') != std::string::npos) return invalid("args", "an argument holds a NUL character");
    auto cmd = scoped_cmd(call.scopes, *program, sidecar, !argv_args.empty());
    if (!cmd) {
      call.resolver.reject(json_quote(refusal(*program)));
      return;
    }
    auto path = find_program(*cmd, exe_dir(), current_dir());
    if (!path) {
      call.resolver.reject(json_quote(os_error(ENOENT)));
      return;
    }
    if (exiting_) {
      call.resolver.reject(json_quote("the application is exiting"));
      return;
    }

    auto child = std::make_shared<Child>();
    child->collect = collect;
    child->channel = channel.value_or(0);
    child->resolver = call.resolver;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      call.resolver.reject(json_quote(os_error(errno)));
      return;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
      int e = errno;
      ::close(out[0]);
      ::close(out[1]);
      call.resolver.reject(json_quote(os_error(e)));
      return;
    }

    std::vector<std::string> argv_s;
    argv_s.push_back(*path);
    argv_s.insert(argv_s.end(), argv_args.begin(), argv_args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // Nothing else of the (elevated) launcher's open files reaches the program.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own process group, so that ending it at exit also ends what it started.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    int rc;
    {
      std::lock_guard lock(mu_);
      rc = ::posix_spawn(&pid, path->c_str(), &fa, &attr, argv.data(), environ);
      if (rc == 0) {
        child->pid = pid;
        children_.push_back(child);
      }
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
      ::close(out[0]);
      ::close(err[0]);
      call.resolver.reject(json_quote(os_error(rc)));
      return;
    }

    child->out_reader = std::thread([this, child, fd = out[0]] { read_stream(*child, fd, "Stdout", child->out); });
    child->err_reader = std::thread([this, child, fd = err[0]] { read_stream(*child, fd, "Stderr", child->err); });
    child->waiter = std::thread([this, child] { wait_child(*child); });
    if (!collect) call.resolver.resolve(std::to_string(pid));
    reap_finished();
  }

  // Reads until end of file, an error or the stop signal. Collected output is kept raw; otherwise
  // each complete line becomes one event without its line ending, and the rest waits: "ab\r\ncd"
  // sends "ab" and keeps "cd" for the next read or the end.
  void read_stream(Child& c, int fd, const char* event, std::string& keep) {
    std::string pending;
    char buf[8192];
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Checked before the read: if stop_fd_ is quiet, poll returned because of fd, so the read
      // does not block.
      if (fds[1].revents) break;  // the application is exiting
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (c.collect) {
        keep.append(buf, static_cast<size_t>(n));
        continue;
      }
      pending.append(buf, static_cast<size_t>(n));
      size_t start = 0, nl;
      while ((nl = pending.find('\n', start)) != std::string::npos) {
        std::string_view line(pending.data() + start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        send(c, event, json_quote(line));
        start = nl + 1;
      }
      pending.erase(0, start);
    }
    if (!c.collect && !pending.empty()) send(c, event, json_quote(pending));
    ::close(fd);
  }

  // WNOWAIT waits for the end but leaves the zombie, which keeps the pid from being reused.
  // Marking exited and reaping then share the lock that shutdown holds while it kills, so its
  // signal cannot hit a foreign process that was given the same pid.
  void wait_child(Child& c) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    {
      std::lock_guard lock(mu_);
      c.exited = true;
      while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // Joining first puts the remaining output ahead of Terminated and completes out and err for
    // the answer. A grandchild that holds a pipe open delays this step.
    if (c.out_reader.joinable()) c.out_reader.join();
    if (c.err_reader.joinable()) c.err_reader.join();
    // Exit status 3 gives code 3 and signal null; death by SIGKILL gives code null and signal 9.
    std::string code = "null", signal = "null";
    if (WIFEXITED(status)) code = std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) signal = std::to_string(WTERMSIG(status));
    if (c.collect) {
      c.resolver.resolve("{\"code\":" + code + ",\"signal\":" + signal + ",\"stdout\":" + json_quote(c.out) +
                         ",\"stderr\":" + json_quote(c.err) + "}");
    } else {
      send(c, "Terminated", "{\"code\":" + code + ",\"signal\":" + signal + "}");
    }
    c.finished = true;
  }

  void send(const Child& c, const char* event, const std::string& payload) {
    if (c.collect || exiting_ || !host_ || c.channel == 0) return;
    host_->channel_send(c.channel, std::string("{\"event\":\"") + event + "\",\"payload\":" + payload + "}");
  }

  // Joins the threads of children that have ended, so that they do not pile up.
  void reap_finished() {
    std::list<std::shared_ptr<Child>> done;
    {
      std::lock_guard lock(mu_);
      for (auto it = children_.begin(); it != children_.end();) {
        if ((*it)->finished) {
          done.push_back(*it);
          it = children_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& c : done)
      if (c->waiter.joinable()) c->waiter.join();
  }

  void shutdown() {
    // on_exit and the destructor both come here; only the first call gets past the exchange.
    if (exiting_.exchange(true)) return;
    std::list<std::shared_ptr<Child>> all;
    {
      std::lock_guard lock(mu_);
      for (auto& c : children_) {
        if (!c->exited) {
          ::kill(-c->pid, SIGKILL);
          ::kill(c->pid, SIGKILL);
        }
      }
      // The joins below must run without the lock: wait_child takes it to mark the exit, so
      // holding it would block both sides.
      all.swap(children_);
    }
    // Stops the readers, also of pipes that an escaped grandchild still holds open.
    uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    for (auto& c : all)
      if (c->waiter.joinable()) c->waiter.join();
  }

  void open(PluginCall&& call) {
    json::Args args(call.payload);
    args.require("path");
    auto path = args.str("path");
    auto with = args.str("with");
    if (auto err = args.error("plugin:shell|open")) {
      call.resolver.reject(json_quote(*err));
      return;
    }
    if (with) {
      call.resolver.reject(json_quote("opening with a named program is not supported"));
      return;
    }
    // Only addresses a link can carry: a local path could name a program to run.
    static const char* kSchemes[] = {"http://", "https://", "mailto:", "tel:"};
    bool ok = false;
    for (const char* s : kSchemes) ok = ok || path->starts_with(s);
    if (!ok) {
      call.resolver.reject(json_quote("Not allowed to open path " + *path));
      return;
    }
    if (auto err = open_uri(*path))
      call.resolver.reject(json_quote(*err));
    else
      call.resolver.resolve("null");
  }

  Host* host_ = nullptr;
  // Written at shutdown and never read, so it stays readable and wakes each reader whenever it
  // polls.
  int stop_fd_;
  std::atomic<bool> exiting_{false};
  std::mutex mu_;
  std::list<std::shared_ptr<Child>> children_;
};

}  // namespace

std::unique_ptr<Plugin> make_shell() { return std::make_unique<ShellService>(); }

}  // namespace plat::services
