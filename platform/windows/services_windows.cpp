// The page's platform services on Windows come with the window (docs/windows.md). Until
// then each is registered under its name and offers no command.
#include "platform/services/services.h"

namespace plat::services {
namespace {

class WithoutWindow : public Plugin {
 public:
  explicit WithoutWindow(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  bool handle(PluginCall&&) override { return false; }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<Plugin> make_shell() { return std::make_unique<WithoutWindow>("shell"); }
std::unique_ptr<Plugin> make_opener() { return std::make_unique<WithoutWindow>("opener"); }
std::unique_ptr<Plugin> make_http() { return std::make_unique<WithoutWindow>("http"); }

}  // namespace plat::services
