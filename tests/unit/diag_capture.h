#pragma once
// Collects the diagnostic lines written during a test.
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "services/diag.h"

namespace zarn::testing {

class DiagCapture {
 public:
  DiagCapture() : fd_(::memfd_create("diag", MFD_CLOEXEC)) { zarn::diag::set_fd(fd_); }
  ~DiagCapture() {
    zarn::diag::set_fd(1);
    ::close(fd_);
  }
  // Everything written so far, as it was written; clears the capture.
  std::string take_text() {
    std::string all;
    char buf[4096];
    ssize_t n;
    ::lseek(fd_, 0, SEEK_SET);
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    if (::ftruncate(fd_, 0) != 0) {}
    ::lseek(fd_, 0, SEEK_SET);
    return all;
  }

  // Every line so far, without its line feed; clears the capture.
  std::vector<std::string> take() {
    const std::string all = take_text();
    std::vector<std::string> lines;
    std::istringstream in(all);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    if (!all.empty() && all.back() != '\n') lines.push_back("<last line without its line feed>");
    return lines;
  }

 private:
  int fd_;
};

}  // namespace zarn::testing
