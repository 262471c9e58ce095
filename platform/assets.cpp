/*
 * Finds embedded page files by exact key and puts together the hash sources that apply to one
 * document.
 */
#include "platform/assets.h"

namespace plat {

const EmbeddedAsset* AssetProvider::find(std::string_view key) const {
  if (!table_) return nullptr;
  for (size_t i = 0; i < table_->count; ++i)
    if (key == table_->entries[i].key) return &table_->entries[i];
  return nullptr;
}

std::vector<std::string> AssetProvider::hashes(std::string_view document_key) const {
  std::vector<std::string> out = hashes_;
  auto it = per_document_.find(std::string(document_key));
  // A document without entries of its own gets just the global list.
  if (it != per_document_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

}  // namespace plat
