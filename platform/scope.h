#pragma once
// Permission scopes: lists of allowed and denied entries that a scoped service tests its
// input against. Values are texts or booleans.
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace plat {

using ScopeValue = std::variant<std::string, bool>;
using ScopeEntry = std::map<std::string, ScopeValue>;

struct ScopeRecord {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
  bool operator==(const ScopeRecord&) const = default;
};

// What a granted call of a scoped command hands its service: the grant's command scope
// and the service's global scope (either may be absent).
struct CallScopes {
  const ScopeRecord* command = nullptr;
  const ScopeRecord* global = nullptr;
};

}  // namespace plat
