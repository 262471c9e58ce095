/*
 * Starts the launcher, in an elevated process only. main_entry runs the application if the process
 * is already elevated, and otherwise asks for an elevated copy and returns. run assembles the
 * services, builds the context and passes both to the platform; failures handled here end with
 * code 101.
 */
#include "src/app.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "config/app_context.h"
#include "platform/services/services.h"
#include "src/commands.h"

namespace zarn {

plat::Builder assemble() {
  plat::Builder b;
  b.plugin(plat::services::make_shell());
  b.plugin(plat::services::make_opener());
  b.plugin(plat::services::make_http());
  b.invoke_handler(&dispatch_command);
  return b;
}

plat::Context build_context(const std::function<plat::Context()>& make) {
  std::optional<plat::Context> ctx;
  std::string error;
  // The lambda may capture locals by reference because the thread is joined before this call
  // returns.
  bool started = plat::run_on_thread_and_join("app-context", 8u << 20, [&] {
    try {
      ctx = make();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      std::fprintf(stderr, "the generated application context failed during its creation\n");
      std::fflush(stderr);
      // Ends the process from the side thread without running exit handlers or static destructors,
      // hence the flush by hand.
      std::_Exit(101);
    }
  }, &error);
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", error.c_str());
    std::fflush(stderr);
    std::exit(101);
  }
  // ctx is set here: a failed start or a caught exception has already ended the process.
  return std::move(*ctx);
}

void run() {
  plat::Builder builder = assemble();
  plat::Context ctx = build_context(&create_app_context);
  plat::RunFailure f = plat::run(std::move(builder), std::move(ctx));
  if (f.kind == plat::RunFailure::Kind::Setup)
    std::fprintf(stderr, "Failed to setup app: %s\n", f.message.c_str());
  else
    std::fprintf(stderr, "error while running application: %s\n", f.message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

int main_entry(plat::Os& os, const std::function<void()>& run_app) {
  if (os.is_process_elevated()) {
    run_app();
    return 0;
  }
  auto exe = os.current_exe();
  if (!exe) {
    std::fprintf(stderr, "cannot find the launcher's own executable to start it elevated\n");
    return 101;
  }
  os.relaunch_elevated(*exe);  // outcome ignored: a refused prompt ends quietly
  return 0;
}

}  // namespace zarn
