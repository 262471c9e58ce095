// The generated asset table against the page folder it was built from.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "platform/serve.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Keys are the path relative to the page folder, with a leading slash and forward slashes on every
// platform ("/index.html"), so they compare directly with the table's keys.
std::map<std::string, std::vector<uint8_t>> page_files() {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& e : fs::recursive_directory_iterator(ZARN_PAGE_DIR))
    if (e.is_regular_file()) out["/" + fs::relative(e.path(), ZARN_PAGE_DIR).generic_string()] = slurp(e.path());
  return out;
}

TEST(AssetTable, HoldsEveryPageFileCompressed) {
  auto files = page_files();
  const plat::AssetTable& t = zarn::web_asset_table;
  // The loop below looks up table keys in the folder. The equal count covers the other direction:
  // a page file added after the table was generated fails here.
  ASSERT_EQ(t.count, files.size());
  plat::AssetProvider assets(&t, {}, {});
  for (size_t i = 0; i < t.count; ++i) {
    const plat::EmbeddedAsset& e = t.entries[i];
    SCOPED_TRACE(e.key);
    // This must stop the test before files[e.key] is used, because operator[] would insert an
    // empty file under an unknown key.
    ASSERT_TRUE(files.count(e.key));
    EXPECT_EQ(e.served_size, files[e.key].size());
    auto bytes = assets.get(e.key);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, files[e.key]);
    // WOFF2 fonts are Brotli inside already: a second pass only adds its few framing bytes.
    if (std::string_view(e.key).ends_with(".woff2")) {
      EXPECT_LE(e.size, e.served_size + 16);
    } else if (e.served_size > 512) {
      // Files of up to 512 bytes are left out: at that size the framing can cost as much as
      // compression saves.
      EXPECT_LT(e.size, e.served_size);
    }
  }
  EXPECT_FALSE(assets.get("/not-there.js"));
  EXPECT_TRUE(files.count("/index.html"));
}

TEST(AssetTable, OneScriptHashOfTheServedBundle) {
  const plat::AssetTable& t = zarn::web_asset_table;
  ASSERT_EQ(t.hash_count, 1u);
  std::string hash = t.script_hashes[0];
  // 53 is 1 quote + 7 for "sha256-" + 44 for the Base64 of 32 bytes + 1 quote.
  ASSERT_EQ(hash.size(), 53u);
  std::vector<uint8_t> script;
  // The last .js key in map order wins, so the check fits a page with a single script.
  for (const auto& [key, bytes] : page_files())
    if (key.ends_with(".js")) script = bytes;
  ASSERT_FALSE(script.empty());
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(script.data(), script.size(), d);
  unsigned char b64[64];
  // Writes 44 characters and a terminating NUL, which b64 has room for; n does not count the NUL.
  int n = EVP_EncodeBlock(b64, d, sizeof d);
  EXPECT_EQ(hash, "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'");
}

TEST(AssetTable, ManifestServedByteExact) {
  if (!fs::exists(fs::path(ZARN_PAGE_DIR) / "version.json")) GTEST_SKIP() << "the page has no version.json yet";
  plat::Context ctx = zarn::create_app_context();
  plat::ServedFile f = plat::serve_asset(ctx.assets, "/version.json");
  EXPECT_EQ(f.key, "/version.json");
  EXPECT_EQ(f.mime, "application/json");
  EXPECT_EQ(f.bytes, slurp(fs::path(ZARN_PAGE_DIR) / "version.json"));
}

TEST(AssetTable, DamagedStreamsAreRefused) {
  const plat::EmbeddedAsset* big = nullptr;
  // Largest by compressed size, so that half of the stream is still a real cut. It stays null on
  // an empty table.
  for (size_t i = 0; i < zarn::web_asset_table.count; ++i)
    if (!big || zarn::web_asset_table.entries[i].size > big->size) big = &zarn::web_asset_table.entries[i];
  ASSERT_TRUE(big);
  std::vector<uint8_t> s(big->data, big->data + big->size);
  EXPECT_TRUE(plat::brotli_decompress(s.data(), s.size(), big->served_size));
  EXPECT_FALSE(plat::brotli_decompress(s.data(), s.size() / 2, big->served_size));  // cut short
  auto longer = s;
  longer.push_back(0);
  EXPECT_FALSE(plat::brotli_decompress(longer.data(), longer.size(), big->served_size));  // trailing bytes
  // Below 2 there is no smaller limit that is still above zero.
  if (big->served_size > 1) {
    EXPECT_FALSE(plat::brotli_decompress(s.data(), s.size(), big->served_size - 1));  // longer than recorded
  }
}

}  // namespace
