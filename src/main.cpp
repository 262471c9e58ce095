#include <csignal>

#include "platform/os.h"
#include "src/app.h"

int main() {
  // A reader of standard output that has gone must not end the launcher: its diagnostic
  // writes then fail with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  return zarn::main_entry(plat::system_os(), [] { zarn::run(); });
}
