#pragma once
#include <string>
#include <vector>

#include "services/records.h"
#include "services/result.h"

namespace zarn {

Result<std::vector<ServerConfig>> fetch_server_list(const std::string& url);

}  // namespace zarn
