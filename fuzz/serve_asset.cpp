// The application scheme's answer to a request path, against a reference of the rules over a
// small table whose entries' types are known:
// - the key: the path before any "?" or "#", one trailing "/" dropped, percent-decoded
//   ("%" and two hex digits), empty as "index.html", with exactly one leading "/";
// - the entry: the key, then key + ".html", key + "/index.html", then "/index.html"; its
//   bytes as stored and its own type; 404 only when not even the page document is there.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serve.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Entry {
  const char* key;
  const char* body;
  const char* mime;
};
// The page document must stay first: the table without it, and check_serve() for that table, both
// leave out index 0. The key with "?" is reached only when that character is encoded, as in
// "/a%20b%3F%25.TXT", since a bare "?" ends the path.
const Entry kEntries[] = {
    {"/index.html", "<!doctype html><title>page</title>", "text/html"},
    {"/assets/index-C8W0f5n2.js", "console.log(1)", "text/javascript"},
    {"/assets/index-DTZKJUWh.css", "body{}", "text/css"},
    {"/version.json", "{\"version\":\"1.0.1\"}", "application/json"},
    {"/logo-zarn-temp.svg", "<svg/>", "image/svg+xml"},
    {"/docs.html", "docs", "text/html"},
    {"/dir/index.html", "dir", "text/html"},
    {"/a b?%.TXT", "odd name", "text/plain"},
    {"/noext", "none", "text/html"},
    {"/.WASM", "wasm", "application/wasm"},
};

// The asset tables point into this object's own vectors, so those must not grow after
// construction, and a copy would still point at the original.
struct Table {
  std::vector<std::vector<uint8_t>> packed;
  std::vector<plat::EmbeddedAsset> all, without_page;
  plat::AssetTable full_table, bare_table;
  Table() {
    for (const Entry& e : kEntries) {
      const std::string_view body(e.body);
      std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(body.size()) + 16);
      // In and out: the buffer's capacity before the call, the packed length after it.
      size_t n = out.size();
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, body.size(), reinterpret_cast<const uint8_t*>(body.data()), &n,
                            out.data());
      out.resize(n);
      packed.push_back(std::move(out));
    }
    for (size_t i = 0; i < std::size(kEntries); ++i) {
      plat::EmbeddedAsset a{kEntries[i].key, packed[i].data(), packed[i].size(), std::string_view(kEntries[i].body).size()};
      all.push_back(a);
      if (i != 0) without_page.push_back(a);
    }
    full_table = {all.data(), all.size(), nullptr, 0};
    bare_table = {without_page.data(), without_page.size(), nullptr, 0};
  }
};

// Value of a hex digit in either case, or -1 for any other character.
int hex(char c) {
  const std::string_view digits = "0123456789abcdef";
  const char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  const size_t at = digits.find(lower);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::string reference_key(std::string_view request) {
  std::string path;
  for (char c : request) {
    if (c == '?' || c == '#') break;
    path.push_back(c);
  }
  // Dropped before decoding, so an encoded slash survives: "/docs%2F" gives "/docs/", but "/docs/"
  // gives "/docs".
  if (!path.empty() && path.back() == '/') path.pop_back();
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    // An incomplete or invalid escape stays as written. Decoding happens once, so "%2541" gives
    // "%41" and not "A".
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2])));
      i += 2;
    } else {
      decoded.push_back(path[i]);
    }
  }
  // "/" lost its slash above and becomes the page document here. "//" still has one left, so it is
  // not empty and ends as the key "/".
  if (decoded.empty()) decoded = "index.html";
  size_t lead = 0;
  while (lead < decoded.size() && decoded[lead] == '/') ++lead;
  return "/" + decoded.substr(lead);
}

void check_serve(const plat::AssetProvider& assets, bool with_page, std::string_view request) {
  const std::string key = reference_key(request);
  const plat::ServedFile got = plat::serve_asset(assets, request);
  // The first candidate in the table wins: "/docs" is served by "/docs.html" and "/dir" by
  // "/dir/index.html".
  for (const std::string& k : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    for (size_t i = with_page ? 0 : 1; i < std::size(kEntries); ++i) {
      if (k != kEntries[i].key) continue;
      const std::string_view body(kEntries[i].body);
      // The reported key is that of the entry found, not the one asked for.
      check(got.status == 200 && got.key == k && got.mime == kEntries[i].mime);
      check(std::string_view(reinterpret_cast<const char*>(got.bytes.data()), got.bytes.size()) == body);
      return;
    }
  }
  // Reached only without the page document, as the last candidate otherwise matches.
  check(got.status == 404 && got.bytes.empty() && got.mime == "text/plain");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and kept for all inputs. It is declared before the providers, which hold pointers
  // into it.
  static const Table table;
  static const plat::AssetProvider full(&table.full_table, {}, {}), bare(&table.bare_table, {}, {});
  const std::string_view request(reinterpret_cast<const char*>(data), size);

  const std::string key = plat::asset_key(request);
  check(key == reference_key(request));
  // A key of just "/" is allowed, as the request "//" gives it.
  check(key.starts_with('/') && (key.size() == 1 || key[1] != '/'));

  check_serve(full, true, request);
  check_serve(bare, false, request);
  return 0;
}
