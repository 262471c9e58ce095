#pragma once
// The elevated re-launch through polkit, as an argument list (pure, for tests).
#include <string>
#include <vector>

namespace plat::linux_os {

struct SessionEnv {
  const char* display = nullptr;
  const char* xauthority = nullptr;
  const char* home = nullptr;
  const char* wayland_display = nullptr;
  const char* xdg_runtime_dir = nullptr;
};

inline constexpr const char* kPkexec = "/usr/bin/pkexec";

// pkexec clears the environment and the working directory, so both are handed over as
// plain arguments of a fixed script: no outside text is ever read as a command.
std::vector<std::string> relaunch_argv(const std::string& exe, const std::string& cwd, const SessionEnv& env);

// Starts argv from a short-lived intermediate process that waits for it, and returns at
// once. pkexec refuses to serve a parent that has already exited, and ours does.
void spawn_with_waiting_parent(const std::vector<std::string>& argv);

}  // namespace plat::linux_os
