#include "platform/acl.h"
// Placeholder until the check is built: refuses every call.
namespace plat {
std::optional<CallScopes> Acl::check(std::string_view, std::string_view, bool) const { return std::nullopt; }
std::string Acl::refusal(std::string_view full_name) { return "Command " + std::string(full_name) + " not allowed by ACL"; }
bool url_pattern_match(std::string_view, std::string_view) { return false; }
}  // namespace plat
