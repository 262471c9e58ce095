#pragma once
// The launcher's compiled-in manifest and matching game folders for tests and benchmarks.
// Everything is made deterministically: the same program writes the same bytes everywhere.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarn::gamedata {

struct Entry {
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::string> hash;
};

struct Manifest {
  std::string version;
  std::string motd;
  std::vector<Entry> files;
};

// The shipped manifest: 20,012 entries, the executable last and the only one with a hash.
Manifest make_manifest();

// Its text form: two-space indentation, keys in order, LF, no final line end, UTF-8 unescaped.
std::string manifest_text(const Manifest& m);

// The stand-in game executable whose SHA-256 the manifest carries (its size is the entry's).
std::string fake_executable();

enum class Fill {
  Empty,   // every file but the executable is empty
  Sparse,  // every file has its manifest size, as a hole
};

// Writes the manifest's files below `dir` (created); `skip(i)` leaves entry i out.
// The executable is always written with its real content unless skipped.
void write_game_folder(const std::string& dir, const Manifest& m, Fill fill,
                       const std::function<bool(std::size_t)>& skip = {});

}  // namespace zarn::gamedata
