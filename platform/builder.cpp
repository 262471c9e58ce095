/*
 * Collects services and the command handler through chained calls; the initial handler returns
 * false for every command.
 */
#include "platform/app.h"

namespace plat {

Builder::Builder() : handler_([](Invoke&&) { return false; }) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
  plugins_.push_back(std::move(p));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

}  // namespace plat
