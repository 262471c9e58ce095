#pragma once
// The launcher's compiled-in application context: configuration, package information,
// default window icon, permissions and the embedded page.
#include <cstddef>
#include <cstdint>

#include "platform/assets.h"
#include "platform/context.h"

namespace zarn {

// Generated at build time from the built page (tools/embed-assets).
extern const plat::AssetTable web_asset_table;
extern const uint8_t default_window_icon_rgba[];
extern const size_t default_window_icon_rgba_size;

// Reads only compiled-in constants; throws when one of them fails to parse.
plat::Context create_app_context();

}  // namespace zarn
