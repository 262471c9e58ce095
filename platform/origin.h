#pragma once
// The application's own origin, and what may be shown in its web view.
#include <optional>
#include <string_view>

namespace plat {

inline constexpr std::string_view kAppOrigin = "zarn://localhost";

// The path, query and fragment of an address of the application's origin; nothing for
// any other address.
inline std::optional<std::string_view> app_origin_target(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return std::nullopt;
  std::string_view rest = uri.substr(kAppOrigin.size());
  if (rest.empty()) return std::string_view("/");
  if (rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
  return rest;
}

// Our origin, and the blank documents that frames start with.
inline bool navigation_allowed(std::string_view uri) {
  return app_origin_target(uri).has_value() || uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace plat
