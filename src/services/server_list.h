#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "services/records.h"
#include "services/result.h"

namespace zarn {

Result<std::vector<ServerConfig>> fetch_server_list(const std::string& url);

// Drops a comma before "]" or "}" with the nine fixed replacements, in their order.
std::string clean_server_list_text(std::string_view text);

}  // namespace zarn
