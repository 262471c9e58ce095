#include <csignal>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/os.h"
#include "src/app.h"

int main() {
#ifdef _WIN32
  // Diagnostic lines end in LF alone, as on every system: no CR put before it.
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
#else
  // A reader of standard output that has gone must not end the launcher: its diagnostic
  // writes then fail with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return zarn::main_entry(plat::system_os(), [] { zarn::run(); });
}
