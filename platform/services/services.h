#pragma once
// The platform's own services. The application registers shell, opener and HTTP fetch;
// the platform itself always provides the core window and app services.
#include <memory>

#include "platform/plugin.h"

namespace plat::services {

std::unique_ptr<Plugin> make_shell();
std::unique_ptr<Plugin> make_opener();
std::unique_ptr<Plugin> make_http();
std::unique_ptr<Plugin> make_window();
std::unique_ptr<Plugin> make_app();

}  // namespace plat::services
