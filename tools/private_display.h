#pragma once
// A private X display for tests and benchmarks: Xvfb picks a free display number and writes
// it back through -displayfd, so runs never collide. Ended with the object.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace zarn::dev {

class PrivateDisplay {
 public:
  explicit PrivateDisplay(const char* screen = "1280x800x24") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char num[32] = {0};
    const ssize_t n = pid_ > 0 ? ::read(fds[0], num, sizeof num - 1) : -1;
    ::close(fds[0]);
    if (n > 0) name_ = ":" + std::string(num, std::strcspn(num, "\n"));
  }
  ~PrivateDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }  // ":<n>", for DISPLAY

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace zarn::dev
