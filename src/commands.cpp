#include "commands.h"
// Placeholder until the dispatch is built.
namespace zarn {
CommandOutcome run_command(std::string_view, const plat::Payload&) { return {}; }
bool dispatch_command(plat::Invoke&&) { return false; }
}  // namespace zarn
