#pragma once
#include <string>

#include "services/http_client.h"
#include "services/result.h"

namespace zarn {

inline constexpr const char* launcher_user_agent = "ZarnLauncher/1.0";

Result<std::string> download_file(const std::string& url, const std::string& path);

// The same with other client limits (tests use short ones).
Result<std::string> download_file(const std::string& url, const std::string& path, const http::Limits& limits);

}  // namespace zarn
