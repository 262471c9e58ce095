#pragma once
// The permission check of every "plugin:" call against a resolved capability.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scope.h"

namespace plat {

struct Grant {
  bool local = true;                     // context: pages served from the application's assets
  std::vector<std::string> windows;      // window label patterns
  std::vector<std::string> webviews;     // web-view label patterns
  std::optional<uint64_t> scope_key;     // entry of command_scopes
  bool operator==(const Grant&) const = default;
};

struct ResolvedCapability {
  std::string identifier;
  std::map<std::string, std::vector<Grant>> allowed;  // full name -> grants, byte order
  std::map<std::string, std::vector<Grant>> denied;
  std::map<uint64_t, ScopeRecord> command_scopes;
  std::map<std::string, ScopeRecord> global_scopes;    // service name -> scope
  bool test_app_commands = false;
};

class Acl {
 public:
  explicit Acl(const ResolvedCapability& cap) : cap_(cap) {}
  // The scopes of a granted call, or nothing when the call is refused.
  std::optional<CallScopes> check(std::string_view full_name, std::string_view window_label,
                                  bool local_origin) const;
  // "Command <full name> not allowed by ACL"
  static std::string refusal(std::string_view full_name);

 private:
  const ResolvedCapability& cap_;
};

// "**" and "*" URL patterns matched against the whole URL, case-sensitively. Both stand for
// any run of characters, "/" included; every other character matches itself.
bool url_pattern_match(std::string_view pattern, std::string_view url);

// The text values of `key` in the allow (or deny) entries of both scopes, command scope first.
std::vector<std::string> scope_values(const CallScopes& scopes, std::string_view key, bool deny);

// A URL passes when some allow entry's "url" pattern matches it and no deny entry's does.
bool url_in_scope(const CallScopes& scopes, std::string_view url);

}  // namespace plat
