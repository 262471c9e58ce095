#pragma once
#include <string>
#include <string_view>

#include "services/http_client.h"
#include "services/result.h"

namespace zarn {

inline constexpr const char* launcher_user_agent = "ZarnLauncher/1.0";

Result<std::string> download_file(const std::string& url, const std::string& path);

// The path comes from a remote manifest and the launcher runs elevated: only plain relative
// paths that stay below the game folder are written, with "\" a separator as on Windows, and
// nothing that the system would take for a drive, a stream, a device or a wildcard.
bool is_safe_relative(std::string_view path);

// The same with other client limits (tests use short ones).
Result<std::string> download_file(const std::string& url, const std::string& path, const http::Limits& limits);

}  // namespace zarn
