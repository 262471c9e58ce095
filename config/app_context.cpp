/*
 * Builds the context that the platform layer runs the launcher with, entirely from constants and
 * tables linked into the program. The window description goes into the configuration, the page and
 * its script hashes into the asset provider, and the resolved capability is attached beside them.
 * The startup benchmark passes the same function to build_context, so a change here also changes
 * what is measured.
 */
#include "config/app_context.h"

#include <stdexcept>

#include "build_settings.h"
#include "config/capability.h"

namespace zarn {
namespace {

plat::WindowConfig main_window() {
  plat::WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = "Zarn Launcher";
  w.width = 1000;
  w.height = 650;
  w.resizable = false;
  w.decorations = false;
  w.transparent = true;
  w.center = false;
  w.maximizable = w.minimizable = w.closable = true;
  w.visible = w.focus = w.focusable = true;
  w.skip_taskbar = false;
  w.shadow = true;
  w.drag_drop_enabled = true;
  w.zoom_hotkeys_enabled = w.browser_extensions_enabled = w.incognito = false;
  w.use_https_scheme = false;
  w.javascript_disabled = false;
  return w;
}

}  // namespace

plat::Context create_app_context() {
  plat::Context ctx;

  plat::AppConfig& c = ctx.config;
  c.product_name = "zarn";
  c.version = "0.1.1";
  c.identifier = build::app_identifier;
  c.windows = {main_window()};
  c.csp = std::nullopt;
  c.capabilities = {"default"};
  c.dev_url = plat::parse_url("http://localhost:1420/");
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  // The generated table holds a bare pointer and a count, so the hashes are copied into a vector
  // that can be moved into the provider.
  std::vector<std::string> hashes(web_asset_table.script_hashes,
                                  web_asset_table.script_hashes + web_asset_table.hash_count);
  ctx.assets = plat::AssetProvider(&web_asset_table, std::move(hashes), {});

  // Parsed from the same string that package.version receives, so the two cannot disagree.
  ctx.package_version = plat::parse_semver(c.version);
  ctx.package.name = "zarn";
  ctx.package.version = c.version;
  ctx.package.identifier = c.identifier;
  ctx.package.authors = "zarn maintainers";
  ctx.package.description = "Game launcher for zarn";
  ctx.capability = default_capability();

  // 32 * 32 pixels of 4 bytes make 4,096. The check comes before the copy because width and height
  // are fixed below and must describe exactly that many bytes.
  if (default_window_icon_rgba_size != 32 * 32 * 4) throw std::runtime_error("default window icon is not 32x32 RGBA");
  ctx.default_window_icon.width = 32;
  ctx.default_window_icon.height = 32;
  ctx.default_window_icon.rgba.assign(default_window_icon_rgba, default_window_icon_rgba + default_window_icon_rgba_size);
  ctx.app_icon = std::nullopt;
  ctx.automation = build::automation;
  return ctx;
}

}  // namespace zarn
