#pragma once
// The launcher's eight own commands: the table, argument decoding and answers.
#include <string>
#include <string_view>

#include "platform/invoke.h"

namespace zarn {

struct CommandOutcome {
  enum class Kind { NotFound, Resolved, Rejected };
  Kind kind = Kind::NotFound;
  std::string json;  // Resolved: compact JSON of the value; Rejected: the text as a JSON string
};

// Decodes, runs and encodes one call on the calling thread.
CommandOutcome run_command(std::string_view name, const plat::Payload& payload);

// The platform's command handler: answers the call and returns true for the eight
// commands; returns false without answering for any other name.
bool dispatch_command(plat::Invoke&& call);

}  // namespace zarn
