/*
 * Turns a request path into a lookup key, tries a short series of asset entries for it and returns
 * the first hit with its media type. The key is normalized before any lookup, and the type comes
 * from the entry that matched, not from the request. No state is kept between calls.
 */
#include "platform/serve.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace plat {
namespace {

// Gives -1 for a character that is not a hex digit, so percent_decode can tell it from a real 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::string asset_key(std::string_view path) {
  // The cut comes before decoding, so an encoded "%3F" stays part of the name instead of starting
  // a query.
  size_t cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) decoded = "index.html";
  // Collapses several leading slashes into one: "//a/b.js" becomes "/a/b.js", while "/" has
  // already become "/index.html".
  size_t lead = decoded.find_first_not_of('/');
  return "/" + (lead == std::string::npos ? std::string() : decoded.substr(lead));
}

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {"html", "text/html"},       {"htm", "text/html"},
      {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},         {"json", "application/json"},
      {"map", "application/json"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},        {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
      {"webp", "image/webp"},      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},       {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},         {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},
      {"xml", "application/xml"},  {"mp3", "audio/mpeg"},
  }};
  // Only the last segment is searched for a dot, so "/v1.2/readme" has no extension and falls to
  // the default.
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, t] : types)
    if (e == ext) return t;
  return "text/html";
}

ServedFile serve_asset(const AssetProvider& assets, std::string_view request_path) {
  const std::string key = asset_key(request_path);
  // For "/docs" this tries "/docs", "/docs.html", "/docs/index.html", then "/index.html". The last
  // lets a route known only to the page load the page with status 200.
  const std::string tries[] = {key, key + ".html", key + "/index.html", "/index.html"};
  ServedFile out;
  for (const std::string& k : tries) {
    if (auto bytes = assets.get(k)) {
      out.key = k;
      out.bytes = std::move(*bytes);
      // The type follows the entry actually served, so a fallback is always the document's.
      out.mime = std::string(mime_for_path(k));
      return out;
    }
  }
  out.status = 404;
  out.mime = "text/plain";
  return out;
}

}  // namespace plat
