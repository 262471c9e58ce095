#pragma once
// The application builder and the run loop: services, the command handler and the
// context go in; the window, its page and the bridge come out.
#include <memory>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/invoke.h"
#include "platform/plugin.h"

namespace plat {

class Builder {
 public:
  Builder();
  // Services are set up in the order registered, after the platform's own window and app.
  Builder& plugin(std::unique_ptr<Plugin> p);
  // Replaces the default handler, which knows no command.
  Builder& invoke_handler(CommandHandler handler);

  std::vector<std::unique_ptr<Plugin>>& plugins() { return plugins_; }
  CommandHandler& handler() { return handler_; }

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
};

struct RunFailure {
  enum class Kind { Setup, Run } kind = Kind::Setup;
  std::string message;
};

// Builds the application and enters the run loop on the calling thread. When the last
// window closes, every service's on_exit() runs and the process ends with 0; so this
// returns only when the application could not be set up or started.
RunFailure run(Builder&& builder, Context&& context);

}  // namespace plat
