#pragma once
// A private X display for tests and benchmarks: Xvfb picks a free display number and writes
// it back through -displayfd, so runs never collide. Ended with the object.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
    // Xvfb writes the number and the line feed in two writes, and dies when the second finds
    // the pipe closed: read up to the line feed.
    std::string num;
    char c = 0;
    while (pid_ > 0 && num.size() < 16) {
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      num.push_back(c);
    }
    ::close(fds[0]);
    if (!num.empty() && c == '\n') name_ = ":" + num;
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
