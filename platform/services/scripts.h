#pragma once
// Page scripts the services inject at document start into every page (sources in scripts/).
#include <string>

namespace plat::services {

std::string drag_region_script();
std::string link_script();

}  // namespace plat::services
