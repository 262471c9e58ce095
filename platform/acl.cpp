/*
 * Decides whether a "plugin:" call may run, and tests values against the scopes it was granted.
 * Acl::check weighs the denied grants before the allowed ones and returns pointers into the
 * capability, which Acl holds by reference, so the capability must outlive both the Acl and the
 * scopes. A service then passes those scopes to url_in_scope, which uses the same glob matcher as
 * the window labels.
 */
#include "platform/acl.h"

#include <variant>

namespace plat {
namespace {

constexpr std::string_view kPrefix = "plugin:";

bool grant_matches(const Grant& g, std::string_view label, bool local_origin) {
  // Grants for remote content are not supported: only the application's own pages get any.
  if (!g.local || !local_origin) return false;
  // One match in either list is enough, and a grant with both lists empty matches no label.
  for (const auto& p : g.windows)
    if (url_pattern_match(p, label)) return true;
  for (const auto& p : g.webviews)
    if (url_pattern_match(p, label)) return true;
  return false;
}

bool any_grant(const std::map<std::string, std::vector<Grant>>& table, std::string_view name,
               std::string_view label, bool local_origin) {
  auto it = table.find(std::string(name));
  if (it == table.end()) return false;
  for (const auto& g : it->second)
    if (grant_matches(g, label, local_origin)) return true;
  return false;
}

}  // namespace

std::optional<CallScopes> Acl::check(std::string_view full_name, std::string_view window_label,
                                     bool local_origin) const {
  if (!full_name.starts_with(kPrefix)) return std::nullopt;
  const auto bar = full_name.find('|', kPrefix.size());
  // Both halves must be non-empty: "plugin:|open" has its bar right after the prefix and
  // "plugin:shell|" ends with it, so both are refused.
  if (bar == std::string_view::npos || bar == kPrefix.size() || bar + 1 == full_name.size())
    return std::nullopt;
  const std::string service(full_name.substr(kPrefix.size(), bar - kPrefix.size()));

  if (any_grant(cap_.denied, full_name, window_label, local_origin)) return std::nullopt;

  auto it = cap_.allowed.find(std::string(full_name));
  if (it == cap_.allowed.end()) return std::nullopt;
  // The first matching grant whose scope resolves decides alone; scopes of later matching grants
  // are not merged in.
  for (const auto& g : it->second) {
    if (!grant_matches(g, window_label, local_origin)) continue;
    CallScopes scopes;
    if (g.scope_key) {
      auto sc = cap_.command_scopes.find(*g.scope_key);
      // A grant naming a scope that does not exist must not pass unscoped.
      if (sc == cap_.command_scopes.end()) continue;
      scopes.command = &sc->second;
    }
    if (auto gl = cap_.global_scopes.find(service); gl != cap_.global_scopes.end())
      scopes.global = &gl->second;
    return scopes;
  }
  return std::nullopt;
}

std::string Acl::refusal(std::string_view full_name) {
  return "Command " + std::string(full_name) + " not allowed by ACL";
}

bool url_pattern_match(std::string_view pattern, std::string_view url) {
  // Glob with a single wildcard class: a run of '*' matches any run of characters.
  size_t p = 0, u = 0;
  // After a star, a mismatch goes back to the pattern just behind it and gives the star one more
  // URL character. "a*bc" on "abbc" sets star to 2 and resume to 1, fails at the second "b"
  // against "c", retries from URL index 2 and matches.
  size_t star = std::string_view::npos, resume = 0;
  while (u < url.size()) {
    // The star is tested before the literal comparison; otherwise a "*" in the URL would use it up
    // as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star = p;
      resume = u;
    } else if (p < pattern.size() && pattern[p] == url[u]) {
      ++p;
      ++u;
    } else if (star != std::string_view::npos) {
      p = star;
      u = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> scope_values(const CallScopes& scopes, std::string_view key, bool deny) {
  std::vector<std::string> out;
  for (const ScopeRecord* rec : {scopes.command, scopes.global}) {
    if (!rec) continue;
    for (const auto& entry : deny ? rec->deny : rec->allow) {
      auto it = entry.find(std::string(key));
      if (it == entry.end()) continue;
      // Values of another type than text are skipped.
      if (const auto* s = std::get_if<std::string>(&it->second)) out.push_back(*s);
    }
  }
  return out;
}

// Deny patterns of both scopes are tried first, so a deny in one overrides an allow in the other.
// Without an allow pattern nothing passes.
bool url_in_scope(const CallScopes& scopes, std::string_view url) {
  for (const auto& p : scope_values(scopes, "url", true))
    if (url_pattern_match(p, url)) return false;
  for (const auto& p : scope_values(scopes, "url", false))
    if (url_pattern_match(p, url)) return true;
  return false;
}

}  // namespace plat
