/*
 * Builds a repeatable manifest of a game installation and writes folders that match it.
 * make_manifest draws names and sizes from seeded generators, alters some names, scales the sizes
 * to a fixed total and last pads texture names until the JSON text has a fixed length. That
 * padding measures the finished text, so nothing that changes a name or size may follow it.
 * Positions in the item list matter too, because later steps pick some entries by index. The
 * executable is not in that list: assemble appends it, and its bytes are generated afresh wherever
 * they are needed.
 */
#include "gamedata/gamedata.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <unordered_set>

namespace zarn::gamedata {

namespace {

constexpr std::uint64_t exe_size = 3963392;
constexpr std::uint64_t largest_size = 307002166;
// Sum over all entries, the executable included. fix_sizes subtracts the executable and the
// largest file before it scales the rest.
constexpr std::uint64_t total_size = 4460890729ULL;
constexpr std::size_t text_bytes = 1663707;

// splitmix64: tiny, and the same sequence on every platform (no std distributions).
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Both ends are included: between(2, 4) is 2 plus a remainder of 0, 1 or 2. hi must not be below
  // lo.
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
};

constexpr const char* syllables[] = {"ba", "ce", "di", "fo", "gu", "ha", "ki", "lo", "ma", "ne", "pi", "ro", "su",
                                     "ta", "vo", "xe", "za", "bri", "cor", "dun", "fel", "gar", "hul", "jin",
                                     "kor", "lum", "mor", "nax", "pol", "rus", "sil", "tor", "urn", "vex", "wol",
                                     "yar", "zed", "ek", "om", "ap"};

// Takes one draw for the length and one for each syllable, so the number of draws varies with the
// result.
std::string word(Rng& rng, int min_syl, int max_syl) {
  std::string w;
  int n = static_cast<int>(rng.between(min_syl, max_syl));
  for (int i = 0; i < n; ++i) w += syllables[rng.below(std::size(syllables))];
  return w;
}

// A path as folder, stem and extension, so that stems can be changed before joining.
struct Item {
  std::string dir;  // without the trailing "/"
  std::string stem;
  std::string ext;  // with its dot, or empty
  std::uint64_t size = 0;
  std::string path() const { return dir + "/" + stem + ext; }
};

// Names unique within their folder.
class Namer {
 public:
  explicit Namer(Rng& rng) : rng_(rng) {}
  // Draws again until folder, stem and extension together are new, so one stem may occur with two
  // extensions. Rejected draws still advance the shared generator. With digits set, about one stem
  // in three gets a number from 0 to 19.
  std::string stem(const std::string& dir, const std::string& ext, int min_syl, int max_syl, bool digits) {
    for (;;) {
      std::string s = word(rng_, min_syl, max_syl);
      if (digits && rng_.below(3) == 0) s += std::to_string(rng_.below(20));
      if (taken_.insert(dir + "/" + s + ext).second) return s;
    }
  }

 private:
  Rng& rng_;
  std::unordered_set<std::string> taken_;
};

// Names and sizes come from one generator, so adding, removing or moving a draw changes everything
// after it. The order of the groups also counts: the first 15 entries are those directly in zarn/,
// and pak0.pak must be at index 1 for fix_sizes. The list ends up with 20,011 items.
std::vector<Item> make_items() {
  Rng rng{0x7A61726E};  // fixed seed
  Namer namer(rng);
  std::vector<Item> items;
  auto add = [&](std::string dir, std::string stem, std::string ext, std::uint64_t lo, std::uint64_t hi) {
    items.push_back({std::move(dir), std::move(stem), std::move(ext), rng.between(lo, hi)});
  };
  auto named = [&](const std::string& dir, const std::string& ext, int min_syl, int max_syl, std::uint64_t lo,
                   std::uint64_t hi) { add(dir, namer.stem(dir, ext, min_syl, max_syl, true), ext, lo, hi); };

  // Directly in zarn/: the game library, pack files, the icon, a menu file and a server list.
  add("zarn", "gamex86", ".dll", 900000, 1600000);
  for (int i = 0; i <= 10; ++i) add("zarn", "pak" + std::to_string(i), ".pak", 20000000, 200000000);
  add("zarn", "zarn", ".ico", 20000, 90000);
  add("zarn", "menu", ".txt", 500, 4000);
  add("zarn", "servers", ".lst", 200, 2000);

  std::vector<std::string> sets;
  // These folder names go through the namer as well, which keeps the 64 texture sets distinct.
  for (int i = 0; i < 64; ++i) sets.push_back(namer.stem("zarn/textures", "", 1, 2, true));
  for (int i = 0; i < 12860; ++i) {
    std::string dir = "zarn/textures/" + sets[rng.below(sets.size())];
    if (i % 40 == 0) dir += "/hd";
    named(dir, i % 9 == 0 ? ".tga" : ".wal", 2, 4, 3000, 80000);
  }

  std::vector<std::string> groups;
  for (int i = 0; i < 40; ++i) groups.push_back(namer.stem("zarn/sound", "", 1, 2, false));
  for (int i = 0; i < 3014; ++i) named("zarn/sound/" + groups[rng.below(groups.size())], ".wav", 2, 3, 2000, 120000);

  std::vector<std::string> kinds = {"items", "monsters", "weapons", "objects", "deadbods", "ships"};
  for (int i = 0; i < 1217; ++i) {
    std::string dir = "zarn/models/" + kinds[rng.below(kinds.size())] + "/" + syllables[rng.below(std::size(syllables))];
    // A few skins sit deep: up to eight segments in all.
    if (i % 200 == 7) dir += "/skins/hd/v2";
    named(dir, i % 3 == 0 ? ".md2" : ".pcx", 1, 2, 10000, 300000);
  }

  std::vector<std::string> skies = {"blue"};
  while (skies.size() < 59) skies.push_back(namer.stem("zarn/env/skies", "", 1, 2, true));
  // Gives 59 * 2 * 6 = 708 files. The last two letters are the side and the rest is the sky, so
  // distinct skies cannot produce the same name.
  for (const auto& sky : skies)
    for (const char* ext : {".pcx", ".tga"})
      for (const char* side : {"bk", "dn", "ft", "lf", "rt", "up"}) add("zarn/env", sky + side, ext, 40000, 400000);
  add("zarn/env", "skies", ".lst", 300, 3000);
  add("zarn/env", "readme", ".txt", 300, 3000);

  for (int i = 0; i < 706; ++i) named("zarn/maps", ".bsp", 1, 3, 300000, 5000000);

  std::vector<std::string> models;
  for (int i = 0; i < 20; ++i) models.push_back(namer.stem("zarn/players", "", 1, 2, false));
  for (int i = 0; i < 669; ++i)
    named("zarn/players/" + models[rng.below(models.size())], i % 4 == 0 ? ".md2" : ".pcx", 1, 2, 8000, 150000);

  for (int i = 0; i < 637; ++i) named("zarn/pics", ".pcx", 1, 2, 300, 40000);
  for (int i = 0; i < 151; ++i) named("zarn/sprites", ".sp2", 1, 2, 200, 60000);
  for (int i = 0; i < 32; ++i) named("zarn/shout", ".wav", 1, 2, 20000, 200000);
  return items;
}

// Stems with spaces and the other characters the download encodes per segment.
void add_special_names(std::vector<Item>& items) {
  const std::size_t first = 15, n = items.size() - first;  // never the entries directly in zarn/
  std::set<std::size_t> used;
  // Spreads the picks over the list by a stride and steps forward, wrapping to index 15, past
  // items already used or in zarn/env. With stride 163 and offset 11, k = 105 gives index 17141,
  // which is a sky file, so the pick moves on to 17816. No item is therefore altered twice.
  auto pick = [&](std::size_t k, std::size_t stride, std::size_t offset) {
    std::size_t i = first + (k * stride + offset) % n;
    while (used.count(i) || items[i].dir == "zarn/env") i = first + (i - first + 1) % n;
    used.insert(i);
    return i;
  };
  Rng rng{0x657370};
  for (std::size_t k = 0; k < 117; ++k) {
    Item& it = items[pick(k, 163, 11)];
    it.stem += std::string(" ") + syllables[rng.below(std::size(syllables))];
  }
  struct Mark {
    const char* prefix;
    const char* suffix;
  } marks[] = {{"#", ""}, {"", "100%"}, {"+0", ""}, {"{", ""}, {"@", ""}, {"", "!"}, {"", "~"}};
  std::size_t k = 0;
  for (const auto& m : marks)
    for (int j = 0; j < 3; ++j, ++k) {
      Item& it = items[pick(k, 997, 5)];
      it.stem = m.prefix + it.stem + m.suffix;
    }
  items[pick(0, 1, 4000)].stem = "se\xC3\xB1" "al";       // ñ
  items[pick(0, 1, 15000)].stem = "vida\xC2\xB1" "uno";  // ±
}

// The sizes: three empty files, one largest, the rest scaled to the total.
void fix_sizes(std::vector<Item>& items) {
  items[1].size = largest_size;  // pak0.pak
  // The last item, one near the end and one among the textures. They are left out of the scaling
  // and of the rounding below, so they stay at zero.
  const std::size_t empties[] = {items.size() - 1, items.size() - 40, 9000};
  for (std::size_t i : empties) items[i].size = 0;
  auto is_fixed = [&](std::size_t i) { return i == 1 || i == empties[0] || i == empties[1] || i == empties[2]; };
  unsigned __int128 raw = 0;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!is_fixed(i)) raw += items[i].size;
  const std::uint64_t want = total_size - exe_size - largest_size;
  std::uint64_t got = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (is_fixed(i)) continue;
    // Multiplies before dividing to keep the proportions. The division rounds down, so each item
    // loses less than one byte and got never exceeds want.
    items[i].size = static_cast<std::uint64_t>(static_cast<unsigned __int128>(items[i].size) * want / raw);
    got += items[i].size;
  }
  // Hands the bytes lost to rounding back one at a time. There are fewer of them than scaled
  // items, so one pass is enough and no item gains more than one.
  for (std::size_t i = 0; got < want; i = (i + 1) % items.size())
    if (!is_fixed(i)) {
      ++items[i].size;
      ++got;
    }
  // Checks that the three chosen files are the only empty ones and that pak0.pak is strictly the
  // largest item.
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!is_fixed(i) && (items[i].size == 0 || items[i].size >= largest_size))
      throw std::logic_error("size out of range: " + items[i].path());
}

void append_json_string(std::string& out, const std::string& s) {
  out += '"';
  // The bytes are read as unsigned so that UTF-8 bytes such as 0xC3 pass through unchanged. As
  // signed values they would be negative and be taken for control characters.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 0xF];
  }
  return hex;
}

// Keeps the item order and puts the executable last, as the one entry with a hash. It serves both
// to measure the text and to build the result.
Manifest assemble(const std::vector<Item>& items, const std::string& exe_hash) {
  Manifest m{"1.0.1", "Modo CTB activado", {}};
  m.files.reserve(items.size() + 1);
  for (const auto& it : items) m.files.push_back({it.path(), it.size, std::nullopt});
  m.files.push_back({"quake2.exe", exe_size, exe_hash});
  return m;
}

// Grows texture stems by one byte at a time until the text has its length.
void fit_text_length(std::vector<Item>& items, const std::string& exe_hash) {
  const std::size_t now = manifest_text(assemble(items, exe_hash)).size();
  if (now > text_bytes) throw std::logic_error("names too long for the text length");
  std::size_t missing = text_bytes - now;
  std::vector<std::size_t> textures;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].dir.starts_with("zarn/textures/") && items[i].stem.find_first_of(" #%+{@!~") == std::string::npos)
      textures.push_back(i);
  // "_" + letters: base stems hold no "_", so grown names cannot meet another name.
  std::vector<bool> grown(items.size(), false);
  for (std::size_t r = 0; missing > 0; r = (r + 1) % textures.size()) {
    Item& it = items[textures[r]];
    if (!grown[textures[r]]) {
      // A first growth costs two bytes, so a single remaining byte is left for a stem that has
      // already grown.
      if (missing < 2) continue;
      it.stem += "_a";
      grown[textures[r]] = true;
      missing -= 2;
    } else {
      // The letter follows from the current length: "bace_a" has 6 characters and becomes
      // "bace_ag".
      it.stem += static_cast<char>('a' + it.stem.size() % 26);
      missing -= 1;
    }
  }
}

}  // namespace

std::string fake_executable() {
  std::string exe(exe_size, '\0');
  // A new generator with the same seed on every call makes the hashed bytes equal to those written
  // to disk.
  Rng rng{0x71756B65};
  for (std::size_t i = 0; i < exe.size(); i += 8) {
    std::uint64_t v = rng.next();
    std::memcpy(&exe[i], &v, std::min<std::size_t>(8, exe.size() - i));
  }
  exe[0] = 'M';
  exe[1] = 'Z';
  return exe;
}

Manifest make_manifest() {
  std::vector<Item> items = make_items();
  add_special_names(items);
  fix_sizes(items);
  const std::string exe_hash = sha256_hex(fake_executable());
  fit_text_length(items, exe_hash);
  Manifest m = assemble(items, exe_hash);
  // The namer only knew the stems as first drawn, so paths are checked again after the renaming
  // and padding.
  std::unordered_set<std::string> seen;
  for (const auto& e : m.files)
    if (!seen.insert(e.path).second) throw std::logic_error("path twice: " + e.path);
  return m;
}

// fit_text_length counts the bytes made here, so any change to spacing or separators shifts how
// far the texture names are padded.
std::string manifest_text(const Manifest& m) {
  std::string out;
  out.reserve(text_bytes);
  out += "{\n  \"version\": ";
  append_json_string(out, m.version);
  out += ",\n  \"motd\": ";
  append_json_string(out, m.motd);
  out += ",\n  \"files\": [";
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const Entry& e = m.files[i];
    out += i ? ",\n    {\n      \"path\": " : "\n    {\n      \"path\": ";
    append_json_string(out, e.path);
    out += ",\n      \"size\": ";
    out += std::to_string(e.size);
    if (e.hash) {
      out += ",\n      \"hash\": ";
      append_json_string(out, *e.hash);
    }
    out += "\n    }";
  }
  out += m.files.empty() ? "]\n}" : "\n  ]\n}";
  return out;
}

void write_game_folder(const std::string& dir, const Manifest& m, Fill fill,
                       const std::function<bool(std::size_t)>& skip) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  std::unordered_set<std::string> made;
  const std::string exe = fake_executable();
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    // An empty function is tested first, since calling it would throw. A skipped entry gets no
    // folder of its own, and a file left there by an earlier run is not removed.
    if (skip && skip(i)) continue;
    const Entry& e = m.files[i];
    const std::string full = dir + "/" + e.path;
    const std::string parent = full.substr(0, full.rfind('/'));
    if (made.insert(parent).second) fs::create_directories(parent);
    int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error(full + ": " + std::strerror(errno));
    bool ok = true;
    if (e.path == "quake2.exe") {
      ok = ::write(fd, exe.data(), exe.size()) == static_cast<ssize_t>(exe.size());
    } else if (fill == Fill::Sparse && e.size > 0) {
      // Opening with O_TRUNC has emptied the file, so extending it yields a hole that reads as
      // zeros and needs hardly any disk space.
      ok = ::ftruncate(fd, static_cast<off_t>(e.size)) == 0;
    }
    ::close(fd);
    if (!ok) throw std::runtime_error(full + ": " + std::strerror(errno));
  }
}

}  // namespace zarn::gamedata
