#pragma once
// Captures the services' diagnostic lines while it lives.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "services/diag.h"

class DiagCapture {
 public:
  DiagCapture() {
    char name[] = "/tmp/zarn-diag-XXXXXX";
    fd_ = ::mkstemp(name);
    ::unlink(name);
    zarn::diag::set_fd(fd_);
  }
  ~DiagCapture() {
    zarn::diag::set_fd(1);
    ::close(fd_);
  }
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  std::string text() const {
    std::string out;
    char buf[4096];
    for (off_t off = 0;;) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, off);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      off += n;
    }
    return out;
  }

 private:
  int fd_ = -1;
};
