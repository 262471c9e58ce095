/*
 * Supplies five plugins that differ only in the name they report; handle returns false for each
 * call and leaves its resolver untouched, so the dispatcher has to answer the page itself.
 */
#include "platform/services/services.h"
// Placeholder services until they are built: every command is unknown.
namespace plat::services {
namespace {
class Unbuilt : public Plugin {
 public:
  explicit Unbuilt(std::string n) : n_(std::move(n)) {}
  std::string name() const override { return n_; }
  bool handle(PluginCall&&) override { return false; }
 private:
  std::string n_;
};
}  // namespace
std::unique_ptr<Plugin> make_shell() { return std::make_unique<Unbuilt>("shell"); }
std::unique_ptr<Plugin> make_opener() { return std::make_unique<Unbuilt>("opener"); }
std::unique_ptr<Plugin> make_http() { return std::make_unique<Unbuilt>("http"); }
std::unique_ptr<Plugin> make_window() { return std::make_unique<Unbuilt>("window"); }
std::unique_ptr<Plugin> make_app() { return std::make_unique<Unbuilt>("app"); }
}  // namespace plat::services
