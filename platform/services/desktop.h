#pragma once
// The desktop's default handlers (GIO on Linux).
#include <optional>
#include <string>

namespace plat::services {

// Opens the address with the handler the user's desktop configures for its scheme (or, for a
// file: address, its content type). The error text on failure, nothing on success.
std::optional<std::string> open_uri(const std::string& uri);

}  // namespace plat::services
