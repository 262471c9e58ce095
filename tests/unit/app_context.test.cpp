// The compiled-in application context.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>
#include <stdexcept>

#include "build_settings.h"
#include "config/app_context.h"
#include "config/capability.h"

namespace {

// Pins the values the application starts with. A deliberate change to the configuration, such as a
// new version, has to be made here too.
TEST(AppContext, ConfigurationValues) {
  plat::Context ctx = zarn::create_app_context();
  const plat::AppConfig& c = ctx.config;
  EXPECT_EQ(c.product_name, "zarn");
  EXPECT_EQ(c.version, "0.1.1");
  EXPECT_EQ(c.identifier, zarn::build::app_identifier);
  EXPECT_FALSE(c.csp);
  EXPECT_EQ(c.capabilities, std::vector<std::string>{"default"});
  // The fields are scheme, host, path, query, fragment and port, so the two empty strings are the
  // query and the fragment.
  EXPECT_EQ(c.dev_url, (plat::Url{"http", "localhost", "/", "", "", 1420}));
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(c.plugins.empty());
  // Compared with the build setting instead of a literal, so the test holds for either kind of
  // build.
  EXPECT_EQ(ctx.automation, zarn::build::automation);
  EXPECT_TRUE(ctx.global_scripts.empty());
  EXPECT_FALSE(ctx.app_icon);
}

// Checks the form without spelling out the identifier: ".zarn" takes 5 of the 14 characters, and
// the 9 before it hold the other dot.
TEST(AppContext, IdentifierShape) {
  std::string id = zarn::build::app_identifier;
  EXPECT_EQ(id.size(), 14u);
  EXPECT_TRUE(id.ends_with(".zarn"));
  EXPECT_EQ(std::count(id.begin(), id.end(), '.'), 2);
}

TEST(AppContext, MainWindow) {
  plat::Context ctx = zarn::create_app_context();
  // Stops the test when the count is wrong, since the next line indexes the first window.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const plat::WindowConfig& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Zarn Launcher");
  // Exact comparison of doubles works here because whole numbers of this size have exact
  // representations.
  EXPECT_EQ(w.width, 1000.0);
  EXPECT_EQ(w.height, 650.0);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  // Neither a position nor centring is asked for.
  EXPECT_FALSE(w.x || w.y || w.center);
  EXPECT_TRUE(w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.visible && w.focus && w.focusable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.always_on_bottom || w.skip_taskbar);
  EXPECT_TRUE(w.shadow && w.drag_drop_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.incognito);
  EXPECT_FALSE(w.use_https_scheme || w.javascript_disabled);
}

TEST(AppContext, PackageIconAndPermissions) {
  plat::Context ctx = zarn::create_app_context();
  EXPECT_EQ(ctx.package.name, "zarn");
  EXPECT_EQ(ctx.package.version, "0.1.1");
  // The parsed version must agree with the text above it; the two are separate fields and could
  // drift apart.
  EXPECT_EQ(ctx.package_version, (plat::SemVer{0, 1, 1, "", ""}));
  EXPECT_FALSE(ctx.package.authors.empty());
  EXPECT_FALSE(ctx.package.description.empty());
  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  // 32 x 32 pixels of 4 bytes make 4096. The loop below relies on this size, so a mismatch ends
  // the test here.
  ASSERT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  // A drawn icon, not a blank buffer: some pixels are clear, some opaque.
  int clear = 0, opaque = 0;
  // Starts at byte 3 and steps by 4, which visits the alpha byte of each of the 1024 pixels.
  for (size_t i = 3; i < 4096; i += 4) {
    clear += ctx.default_window_icon.rgba[i] == 0;
    opaque += ctx.default_window_icon.rgba[i] == 255;
  }
  EXPECT_GT(clear, 0);
  EXPECT_GT(opaque, 0);
  EXPECT_EQ(ctx.capability.allowed, zarn::default_capability().allowed);
  EXPECT_EQ(ctx.capability.command_scopes, zarn::default_capability().command_scopes);
  EXPECT_EQ(ctx.capability.global_scopes, zarn::default_capability().global_scopes);
}

TEST(AppContext, AssetProviderWithOneScriptHash) {
  plat::Context ctx = zarn::create_app_context();
  // The same address, not an equal copy: the provider reads the compiled-in table in place.
  EXPECT_EQ(ctx.assets.table(), &zarn::web_asset_table);
  auto h = ctx.assets.hashes("/index.html");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0], zarn::web_asset_table.script_hashes[0]);
  EXPECT_TRUE(ctx.assets.per_document().empty());
  EXPECT_TRUE(ctx.assets.get("/index.html"));
}

// The text after "-" is the pre-release and the text after "+" the build part; neither may be
// empty once its sign is written. Leading zeros are refused, also in a numeric pre-release such as
// "01", and so is a number too large to store.
TEST(AppContextParse, SemanticVersions) {
  EXPECT_EQ(plat::parse_semver("0.1.1"), (plat::SemVer{0, 1, 1, "", ""}));
  EXPECT_EQ(plat::parse_semver("1.2.3-rc.1+b.5"), (plat::SemVer{1, 2, 3, "rc.1", "b.5"}));
  for (const char* bad : {"", "0.1", "0.1.1.0", "01.1.1", "0.1.x", "0.1.1-", "0.1.1-01", "0.1.1+", "v0.1.1", " 0.1.1",
                          "0..1", "99999999999999999999.0.0"})
    EXPECT_THROW(plat::parse_semver(bad), std::invalid_argument) << bad;
}

// Scheme and host come out in lower case and a missing path becomes "/". A port that is not
// written stays empty instead of taking the scheme's usual one. User names, an empty host and
// ports above 65535 are refused.
TEST(AppContextParse, Urls) {
  EXPECT_EQ(plat::parse_url("HTTP://LocalHost:1420"), (plat::Url{"http", "localhost", "/", "", "", 1420}));
  EXPECT_EQ(plat::parse_url("https://a.example/p/q?x=1#f"), (plat::Url{"https", "a.example", "/p/q", "x=1", "f", std::nullopt}));
  for (const char* bad : {"", "localhost:1420", "http://", "http://:80/", "http://h:99999/", "http://h:8a/", "1http://h/",
                          "http://u@h/"})
    EXPECT_THROW(plat::parse_url(bad), std::invalid_argument) << bad;
}

}  // namespace

namespace {

// Reads four bytes, lowest first, so 28 00 00 00 in hex gives 40. The caller must make sure that
// at + 3 is inside the data.
uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
  // The top byte is widened to unsigned before the shift, because a value of 128 or more shifted
  // by 24 does not fit a signed int.
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

// The window icon is, pixel for pixel, the first (32 x 32) image of the package icon.
TEST(AppContext, WindowIconIsTheFirstImageOfThePackageIcon) {
  std::ifstream in(ZARN_ICONS_DIR "/icon.ico", std::ios::binary);
  std::vector<uint8_t> ico((std::istreambuf_iterator<char>(in)), {});
  // The file header takes 6 bytes and each of the six directory entries 16, so 102 bytes must be
  // exceeded before any entry is read. A file that cannot be opened gives an empty vector and
  // fails here.
  ASSERT_GT(ico.size(), 6u + 6 * 16);
  ASSERT_EQ(ico[4] | ico[5] << 8, 6);
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  // The width is a single byte, in which 0 stands for 256.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ico[6 + 16 * i] == 0 ? 256 : ico[6 + 16 * i], sizes[i]) << i;
  // Bytes 12 to 15 of a directory entry hold the offset of its image, so the first one is read at
  // 18.
  size_t off = le32(ico, 6 + 12);
  ASSERT_EQ(le32(ico, off), 40u);                  // a bitmap header
  ASSERT_EQ(ico[off + 14] | ico[off + 15] << 8, 32);  // 32 bits a pixel
  plat::Context ctx = zarn::create_app_context();
  const auto& rgba = ctx.default_window_icon.rgba;
  // Rows bottom to top, blue, green, red, alpha.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // The top row of the icon is the last one stored: y = 0 reads row 31, which begins 3968
      // bytes after the 40-byte header.
      size_t bmp = off + 40 + (static_cast<size_t>(31 - y) * 32 + x) * 4;
      size_t px = (static_cast<size_t>(y) * 32 + x) * 4;
      ASSERT_EQ(rgba[px + 0], ico[bmp + 2]) << x << "," << y;
      ASSERT_EQ(rgba[px + 1], ico[bmp + 1]) << x << "," << y;
      ASSERT_EQ(rgba[px + 2], ico[bmp + 0]) << x << "," << y;
      ASSERT_EQ(rgba[px + 3], ico[bmp + 3]) << x << "," << y;
    }
}

}  // namespace
