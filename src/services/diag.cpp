/*
 * Writes each diagnostic line, newline added, to the descriptor kept in an atomic, holding one
 * mutex across the whole write loop so that a short write is finished before another thread's line
 * begins.
 */
#include "services/diag.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

namespace zarn::diag {
namespace {
std::atomic<int> g_fd{1};
std::mutex g_mu;  // also keeps long lines (past PIPE_BUF) whole
}

void set_fd(int fd) { g_fd.store(fd); }

void line(std::string_view text) {
  std::string buf;
  buf.reserve(text.size() + 1);
  buf.append(text);
  buf.push_back('\n');
  const int fd = g_fd.load();
  std::lock_guard lock(g_mu);
  const char* p = buf.data();
  size_t left = buf.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any other failure drops the rest of the line unreported.
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace zarn::diag
