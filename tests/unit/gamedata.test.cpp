// The committed manifest (ui/public/version.json) against the figures the launcher ships with,
// and a generated game folder against that manifest.
#include "gamedata/gamedata.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "services/file_checks.h"
#include "unit/diag_capture.h"

namespace fs = std::filesystem;

namespace {

// Looks below ZARN_SOURCE_DIR, or below the working directory if that is unset. A file that cannot
// be opened gives an empty string.
std::string committed_text() {
  const char* src = std::getenv("ZARN_SOURCE_DIR");
  fs::path p = fs::path(src ? src : ".") / "ui/public/version.json";
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Manifest, CommittedFileIsTheGeneratorsOutput) {
  EXPECT_EQ(committed_text(), zarn::gamedata::manifest_text(zarn::gamedata::make_manifest()))
      << "run: zarn-gamedata manifest ui/public/version.json";
}

TEST(Manifest, CommittedFileHasTheShippedFigures) {
  const std::string text = committed_text();
  // A fatal check, so text of the wrong size, including the empty string of an unopened file,
  // never reaches the parser.
  ASSERT_EQ(text.size(), 1663707u);

  // The document lives in memory owned by the parser, so the parser has to outlast `doc` and
  // everything taken from it.
  simdjson::dom::parser parser;
  simdjson::dom::element doc = parser.parse(text);
  EXPECT_EQ(std::string_view(doc["version"]), "1.0.1");
  EXPECT_EQ(std::string_view(doc["motd"]), "Modo CTB activado");
  simdjson::dom::array files = doc["files"];
  ASSERT_EQ(files.size(), 20012u);

  std::map<std::string, int> folders;
  std::set<std::string> paths;
  uint64_t total = 0, largest = 0;
  int zero = 0, spaces = 0, hashes = 0, max_segments = 0;
  std::map<std::string, int> specials;
  std::string last;
  for (simdjson::dom::object e : files) {
    const std::string path{std::string_view(e["path"])};
    uint64_t size = e["size"];
    last = path;
    EXPECT_TRUE(paths.insert(path).second) << "twice: " << path;
    total += size;
    largest = std::max(largest, size);
    zero += size == 0;
    spaces += path.find(' ') != std::string::npos;
    // Counts paths, not occurrences: a path with two '#' adds one.
    for (const char* ch : {"#", "%", "+", "{", "@", "!", "~", "\xC3\xB1", "\xC2\xB1"})
      if (path.find(ch) != std::string::npos) ++specials[ch];
    // Plain relative paths: no root, no backslash, no empty, "." or ".." segment.
    EXPECT_NE(path.front(), '/') << path;
    EXPECT_EQ(path.find('\\'), std::string::npos) << path;
    int segments = 0;
    // Cuts the path at each slash; "zarn/env/bluebk.pcx" gives three segments. A trailing or
    // doubled slash yields an empty segment and fails the check.
    for (size_t start = 0;; ) {
      size_t end = path.find('/', start);
      std::string seg = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
      EXPECT_TRUE(!seg.empty() && seg != "." && seg != "..") << path;
      ++segments;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    max_segments = std::max(max_segments, segments);
    if (path != "quake2.exe") {
      EXPECT_TRUE(path.starts_with("zarn/")) << path;
      // The search starts at 5, the length of "zarn/". For "zarn/env/bluebk.pcx" the next slash is
      // at 8, so the key is "env"; a file directly in zarn is counted under the empty key.
      size_t second = path.find('/', 5);
      ++folders[second == std::string::npos ? "" : path.substr(5, second - 5)];
    }
    simdjson::dom::element hash;
    // The hash is optional, so it is fetched through an error code; the plain conversions used for
    // path and size throw if the key is absent.
    if (e["hash"].get(hash) == simdjson::SUCCESS) {
      ++hashes;
      EXPECT_EQ(path, "quake2.exe");
      EXPECT_EQ(size, 3963392u);
      EXPECT_TRUE(std::regex_match(std::string(std::string_view(hash)), std::regex("[0-9a-f]{64}")));
    }
  }
  EXPECT_EQ(last, "quake2.exe");
  EXPECT_EQ(hashes, 1);
  // This sum does not fit in 32 bits, hence the uint64_t total.
  EXPECT_EQ(total, 4460890729u);
  EXPECT_EQ(largest, 307002166u);
  EXPECT_EQ(zero, 3);
  EXPECT_EQ(spaces, 117);
  EXPECT_EQ(max_segments, 8);
  EXPECT_TRUE(paths.count("zarn/env/bluebk.pcx"));
  // These counts add up to 20011; quake2.exe, which lies outside zarn, makes the 20012 entries.
  // Comparing whole maps also catches a folder that is not listed here.
  const std::map<std::string, int> mix = {{"", 15},         {"textures", 12860}, {"sound", 3014},
                                          {"models", 1217}, {"env", 710},        {"maps", 706},
                                          {"players", 669}, {"pics", 637},       {"sprites", 151},
                                          {"shout", 32}};
  EXPECT_EQ(folders, mix);
  EXPECT_EQ(specials["\xC3\xB1"], 1);
  EXPECT_EQ(specials["\xC2\xB1"], 1);
  for (const char* ch : {"#", "%", "+", "{", "@", "!", "~"}) EXPECT_GT(specials[ch], 0) << ch;
}

TEST(Manifest, TextForm) {
  const std::string text = committed_text();
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\\'), std::string::npos);  // nothing escaped, UTF-8 written as it is
  EXPECT_TRUE(text.starts_with("{\n  \"version\": \"1.0.1\",\n  \"motd\": \"Modo CTB activado\",\n  \"files\": [\n"));
  EXPECT_TRUE(text.ends_with("\n    }\n  ]\n}"));
  // One key per line, in order, each entry as four or five lines at two-space steps.
  static const std::regex entry(
      R"(    \{\n      "path": "[^"\n]+",\n      "size": \d+(,\n      "hash": "[0-9a-f]{64}")?\n    \})");
  // `at` begins just after the opening "[\n", and `end` is the line feed before the closing
  // bracket, where the last entry stops.
  size_t at = text.find("[\n") + 2, entries = 0;
  const size_t end = text.rfind("\n  ]");
  while (at < end) {
    // The 6 is the length of the searched text, so `close` lies just past the brace. Between
    // entries exactly ",\n" must follow; after the last one `close` equals `end` and no comma is
    // expected.
    size_t close = text.find("\n    }", at) + 6;
    std::string one = text.substr(at, close - at);
    ASSERT_TRUE(std::regex_match(one, entry)) << one;
    ++entries;
    at = close;
    if (at < end) {
      ASSERT_EQ(text.substr(at, 2), ",\n");
      at += 2;
    }
  }
  EXPECT_EQ(entries, 20012u);
}

// A generated folder is a complete installation: nothing missing, the executable verifies.
TEST(GameFolder, MatchesItsManifest) {
  char tmpl[] = "/tmp/zarn-gamefolder-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const auto m = zarn::gamedata::make_manifest();
  // The predicate picks the entries to leave out: 3, 7, 11 and so on up to 19999, 5000 in all. The
  // bound matters because quake2.exe has index 20011, which also leaves remainder 3 and would
  // otherwise be left out.
  zarn::gamedata::write_game_folder(dir.string(), m, zarn::gamedata::Fill::Sparse,
                                    [](size_t i) { return i % 4 == 3 && i < 20000; });
  zarn::testing::DiagCapture diag;
  std::vector<zarn::FilePathCheck> batch;
  std::vector<std::string> want;
  // Stops before the last entry, the executable, which is verified by its hash below.
  for (size_t i = 0; i + 1 < m.files.size(); ++i) {
    batch.push_back({(dir / m.files[i].path).string()});
    // The size is read only for files that should be there, since file_size throws on a missing
    // one.
    if (i % 4 == 3 && i < 20000) want.push_back(batch.back().path);
    else EXPECT_EQ(fs::file_size(batch.back().path), m.files[i].size);
  }
  EXPECT_EQ(zarn::check_files_existence(batch), want);
  // Relies on the last manifest entry being the executable and carrying a hash.
  EXPECT_TRUE(zarn::verify_file_hash((dir / "quake2.exe").string(), *m.files.back().hash));
  fs::remove_all(dir);
}

}  // namespace
