#pragma once
// Everything the platform needs to build the application: configuration, package
// information, icon, permissions and the embedded page. Built once, then read-only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/acl.h"
#include "platform/assets.h"
#include "platform/plugin.h"

namespace plat {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release, without the "-"
  std::string build;  // build metadata, without the "+"
  bool operator==(const SemVer&) const = default;
};
// Throws std::invalid_argument on anything that is not a semantic version.
SemVer parse_semver(std::string_view text);

struct Url {
  std::string scheme, host, path, query, fragment;
  std::optional<uint16_t> port;
  bool operator==(const Url&) const = default;
};
// Absolute URLs with an authority ("http://host:port/path?q#f"); throws std::invalid_argument.
Url parse_url(std::string_view text);

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // relative to the application's origin
  std::string title;
  double width = 800, height = 600;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  std::optional<double> x, y;
  bool center = false;
  bool maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false;
  bool always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false, content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, incognito = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> csp;            // none: no policy header, nothing inserted
  std::vector<std::string> capabilities;
  Url dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::map<std::string, std::string> plugins;  // per-service configuration
};

struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

struct Context {
  AppConfig config;
  PackageInfo package;
  SemVer package_version;
  std::optional<Image> app_icon;
  Image default_window_icon;
  ResolvedCapability capability;
  AssetProvider assets;
  std::vector<std::string> global_scripts;
  // Test builds only: let WebDriver drive the window.
  bool automation = false;
};

}  // namespace plat
