#pragma once
#include <string>

#include "services/result.h"

namespace zarn {

inline constexpr const char* launcher_user_agent = "ZarnLauncher/1.0";

Result<std::string> download_file(const std::string& url, const std::string& path);

}  // namespace zarn
