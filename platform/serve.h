#pragma once
// How the application scheme answers a request: pure, so it is tested without GTK.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets.h"

namespace plat {

struct ServedFile {
  int status = 200;      // 404 only when not even the page document exists
  std::string key;       // the table entry served
  std::string mime;      // Content-Type
  std::vector<uint8_t> bytes;
};

// The lookup key of a request path ("/a/b?x#y"): query and fragment dropped, one trailing
// "/" dropped, percent-decoded, empty becomes "index.html", one leading "/".
std::string asset_key(std::string_view request_path);
// Type by extension; "text/html" for one we do not know.
std::string_view mime_for_path(std::string_view path);
// The key, then key + ".html", key + "/index.html", "/index.html".
ServedFile serve_asset(const AssetProvider& assets, std::string_view request_path);

}  // namespace plat
