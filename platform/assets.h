#pragma once
// Web files compiled into the executable, each stored as one Brotli stream, and the
// provider that the application scheme reads them through.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct EmbeddedAsset {
  const char* key;        // URL path, absolute, "/"-separated
  const uint8_t* data;    // Brotli stream
  size_t size;            // stored bytes
  size_t served_size;     // bytes after decompression
};

// The generated table: entries plus the content-security hash sources of the scripts.
struct AssetTable {
  const EmbeddedAsset* entries = nullptr;
  size_t count = 0;
  const char* const* script_hashes = nullptr;
  size_t hash_count = 0;
};

// Decompresses one whole Brotli stream; nothing when the stream is damaged or longer
// than expected_size (when given).
std::optional<std::vector<uint8_t>> brotli_decompress(const uint8_t* data, size_t size,
                                                      size_t expected_size = 0);

class AssetProvider {
 public:
  AssetProvider() = default;
  AssetProvider(const AssetTable* table, std::vector<std::string> global_hashes,
                std::map<std::string, std::vector<std::string>> per_document)
      : table_(table), hashes_(std::move(global_hashes)), per_document_(std::move(per_document)) {}

  // The decompressed bytes of the entry with exactly this key, fresh on every call.
  std::optional<std::vector<uint8_t>> get(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The global hash list followed by that document's own entries.
  std::vector<std::string> hashes(std::string_view document_key) const;
  const AssetTable* table() const { return table_; }
  const std::map<std::string, std::vector<std::string>>& per_document() const { return per_document_; }

 private:
  const EmbeddedAsset* find(std::string_view key) const;
  const AssetTable* table_ = nullptr;
  std::vector<std::string> hashes_;
  std::map<std::string, std::vector<std::string>> per_document_;
};

}  // namespace plat
