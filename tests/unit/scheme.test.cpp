// The application scheme's answers, over a small table compressed here.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/origin.h"
#include "platform/serve.h"

namespace {

// Holds the key and the compressed bytes that a table entry only points to, so it must outlive the
// table.
struct Owned {
  std::string key;
  std::vector<uint8_t> packed;
  size_t raw_size;
};

// Compresses one body for the table. `n` goes in as the buffer's capacity and comes back as the
// number of bytes written, which is why the vector is cut to it afterwards. The check is an EXPECT
// because a fatal ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> pack(const std::string& raw) {
  size_t n = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::vector<uint8_t> out(n);
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &n, out.data()));
  out.resize(n);
  return out;
}

// Builds a small compressed asset table in layers: `owned_` holds the data, `entries_` points into
// it, `table_` points at `entries_`, and the provider is given the table's address. Each layer
// must be complete before the next one is made.
class Scheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each body contains its own key, so the bytes of an answer show which asset was served. The
    // keys cover a nested index, a page reachable without its extension, a name with a space and
    // an unknown extension.
    for (const char* k : {"/index.html", "/assets/app-x1.js", "/assets/style.css", "/docs.html",
                          "/a/b/index.html", "/assets/sp ace.json", "/notes.xyz", "/logo.svg"})
      add(k, std::string("body of ") + k);
    // A separate pass, after the last add(): growing `owned_` can move its strings, and short keys
    // are stored inside the string object, so a c_str() taken earlier could dangle.
    for (const auto& o : owned_) entries_.push_back({o.key.c_str(), o.packed.data(), o.packed.size(), o.raw_size});
    table_ = {entries_.data(), entries_.size(), nullptr, 0};
    assets_ = plat::AssetProvider(&table_, {}, {});
  }
  void add(const std::string& key, const std::string& raw) {
    owned_.push_back({key, pack(raw), raw.size()});
  }
  std::vector<Owned> owned_;
  std::vector<plat::EmbeddedAsset> entries_;
  plat::AssetTable table_;
  plat::AssetProvider assets_;
};

// A request is cut at the first `?` or `#`, percent-decoded and stripped of a trailing slash, then
// looked up. Besides the exact key, `/docs` finds `/docs.html` and `/a/b` finds `/a/b/index.html`.
// What matches nothing gets `/index.html` with status 200, not an error, so `/missing.png` is
// answered as text/html. The type follows the key served, not the request.
TEST_F(Scheme, ServesByTheServingSteps) {
  struct Case {
    const char* request;
    const char* key;
    const char* mime;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/app-x1.js", "/assets/app-x1.js", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
      {"/missing.png", "/index.html", "text/html"},
      {"/a/b/", "/a/b/index.html", "text/html"},
      {"/a/b", "/a/b/index.html", "text/html"},
      {"/a/c/", "/index.html", "text/html"},
      {"/docs", "/docs.html", "text/html"},
      {"/docs/", "/docs.html", "text/html"},
      {"/assets/app%2Dx1.js", "/assets/app-x1.js", "text/javascript"},
      {"/assets/sp%20ace.json", "/assets/sp ace.json", "application/json"},
      {"/assets/app-x1.js?v=2", "/assets/app-x1.js", "text/javascript"},
      {"/assets/app-x1.js#top", "/assets/app-x1.js", "text/javascript"},
      {"/assets/app-x1.js?a=/b#c?d", "/assets/app-x1.js", "text/javascript"},
      {"/assets/app-x1.js/", "/assets/app-x1.js", "text/javascript"},
      {"?q=1", "/index.html", "text/html"},
      {"#/route", "/index.html", "text/html"},
      {"/%zz", "/index.html", "text/html"},
      {"/%", "/index.html", "text/html"},
      {"/assets/%2e%2e/index.html", "/index.html", "text/html"},
      {"/notes.xyz", "/notes.xyz", "text/html"},
  };
  for (const auto& c : cases) {
    // Adds the request to any failure message in this pass, so the four checks below need no text
    // of their own.
    SCOPED_TRACE(c.request);
    plat::ServedFile f = plat::serve_asset(assets_, c.request);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.key, c.key);
    EXPECT_EQ(f.mime, c.mime);
    EXPECT_EQ(std::string(f.bytes.begin(), f.bytes.end()), std::string("body of ") + c.key);
  }
}

// The key is worked out from the text alone, without a look at the table. A missing leading slash
// is added, `%2F` decodes to an ordinary separator, and the root becomes `/index.html` at this
// step.
TEST(SchemeKey, NormalisesTheRequestPath) {
  EXPECT_EQ(plat::asset_key("/"), "/index.html");
  EXPECT_EQ(plat::asset_key("index.html"), "/index.html");
  EXPECT_EQ(plat::asset_key("/a%2Fb"), "/a/b");
  EXPECT_EQ(plat::asset_key("/a//"), "/a/");  // only one trailing "/" goes
  EXPECT_EQ(plat::asset_key("/%C3%B1.txt"), "/\xC3\xB1.txt");
}

// The extension is compared without regard to case and must belong to the last path segment: the
// dot in `/dir.d/file` does not count. No extension means text/html.
TEST(SchemeType, KnownExtensionsAndTheDefault) {
  EXPECT_EQ(plat::mime_for_path("/assets/index-C8W0f5n2.js"), "text/javascript");
  EXPECT_EQ(plat::mime_for_path("/x.MJS"), "text/javascript");
  EXPECT_EQ(plat::mime_for_path("/version.json"), "application/json");
  EXPECT_EQ(plat::mime_for_path("/f.woff2"), "font/woff2");
  EXPECT_EQ(plat::mime_for_path("/no-extension"), "text/html");
  EXPECT_EQ(plat::mime_for_path("/dir.d/file"), "text/html");
}

// With no entries even the fallback to `/index.html` finds nothing, and that is when a 404 is
// given.
TEST(SchemeEmpty, NoDocumentIsA404) {
  plat::AssetTable empty{};
  plat::AssetProvider none(&empty, {}, {});
  EXPECT_EQ(plat::serve_asset(none, "/").status, 404);
}

TEST(SchemeOrigin, OnlyTheApplicationsOwnAddresses) {
  EXPECT_EQ(plat::app_origin_target("zarn://localhost/index.html"), "/index.html");
  EXPECT_EQ(plat::app_origin_target("zarn://localhost"), "/");
  EXPECT_EQ(plat::app_origin_target("zarn://localhost?x"), "?x");
  for (const char* other : {"zarn://localhost.evil.example/", "zarn://localhost:8080/", "https://localhost/",
                            "zarn://other/", "file:///index.html", "http://zarn://localhost/"}) {
    EXPECT_FALSE(plat::app_origin_target(other)) << other;
    EXPECT_FALSE(plat::navigation_allowed(other)) << other;
  }
  EXPECT_TRUE(plat::navigation_allowed("about:blank"));
}

}  // namespace
