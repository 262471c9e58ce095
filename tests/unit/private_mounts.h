#pragma once
// Mounts stay in a namespace of the calling thread only (the test thread, and the threads it
// starts afterwards), and vanish with the process.
#include <sched.h>
#include <sys/mount.h>

namespace zarn::testing {

inline bool private_mounts() {
  static const bool ok = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

}  // namespace zarn::testing
