// zarn-invoke COMMAND [ARGS_JSON]: runs one launcher command through the dispatch, in the
// current directory, without the window.
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "services/diag.h"

namespace {

constexpr int kExitUsage = 64;

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The answer and the lines byte for byte: no CR put before each LF.
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
#else
  // A reader that has gone makes the writes fail (EPIPE) instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Standard output holds only the answer.
  zarn::diag::set_fd(2);
  if (argc < 2 || argc > 3) {
    write_all(2, "usage: zarn-invoke COMMAND [ARGS_JSON | bytes]\n");
    return kExitUsage;
  }
  plat::Invoke call;
  call.command = argv[1];
  call.window_label = "main";
  const std::string_view args = argc == 3 ? argv[2] : "{}";
  if (args == "bytes") {
    call.payload = plat::Payload::from_bytes({});
  } else {
    if (auto err = zarn::json_text_error(std::string(args))) {
      write_all(2, "zarn-invoke: ARGS_JSON is not JSON text: " + *err + "\n");
      return kExitUsage;
    }
    call.payload = plat::Payload::from_json(std::string(args));
  }

  std::optional<std::pair<bool, std::string>> answer;
  call.resolver = plat::Resolver([&answer](bool ok, std::string json) {
    if (!answer) answer.emplace(ok, std::move(json));
  });
  const std::string name = call.command;
  if (!zarn::dispatch_command(std::move(call))) {
    write_all(2, "Command " + name + " not found\n");
    return 2;
  }
  if (!answer) {
    write_all(2, "zarn-invoke: the call was not answered\n");
    return 70;
  }
  write_all(1, answer->second + "\n");
  return answer->first ? 0 : 1;
}
