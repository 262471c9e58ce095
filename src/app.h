#pragma once
// Assembly of the launcher on the platform, its run, and the process entry's logic.
#include <functional>
#include <optional>

#include "platform/app.h"
#include "platform/context.h"
#include "platform/os.h"

namespace zarn {

// Steps 1-5 of the start: the three services in order, then the command handler.
plat::Builder assemble();

// Builds the context on its own thread with an 8 MiB stack, joined at once. A thread
// that cannot start, or a failing make, ends the process with 101.
plat::Context build_context(const std::function<plat::Context()>& make);

// Assembles, builds the context and runs the platform. Never returns: the process ends
// in the run loop with 0, or with 101 when the platform cannot start.
[[noreturn]] void run();

// The process entry: run when elevated, else re-launch elevated and end with 0.
int main_entry(plat::Os& os, const std::function<void()>& run_app);

}  // namespace zarn
