#pragma once
// The operating system as the process entry sees it: elevation and the self re-launch.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace plat {

class Os {
 public:
  virtual ~Os() = default;
  // True only when the process runs with elevated rights; false on every failure.
  virtual bool is_process_elevated() = 0;
  // The full path of the running executable, as the system reports it.
  virtual std::optional<std::string> current_exe() = 0;
  // Starts exe again, elevated, without arguments, in the current working directory and
  // on the current display. Not waited for; the outcome is not reported.
  virtual void relaunch_elevated(const std::string& exe) = 0;
};

Os& system_os();

// Runs fn on a new thread with the given stack size and name and waits for it. False,
// with the system's error in *error, when the thread cannot be started.
bool run_on_thread_and_join(const char* name, size_t stack_size, const std::function<void()>& fn,
                            std::string* error);

}  // namespace plat
