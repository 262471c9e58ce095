// Decompression of the stored page files; only the serving of the page needs it.
#include <brotli/decode.h>

#include "platform/assets.h"

namespace plat {

std::optional<std::vector<uint8_t>> brotli_decompress(const uint8_t* data, size_t size,
                                                      size_t expected_size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(expected_size ? expected_size : size * 4);
  size_t avail_in = size;
  const uint8_t* next_in = data;
  uint8_t buf[64 * 1024];
  BrotliDecoderResult r;
  bool ok = true;
  do {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buf, next_out);
    if (expected_size && out.size() > expected_size) ok = false;
  } while (ok && r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Trailing bytes after the stream's end count as damage too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) ok = false;
  BrotliDecoderDestroyInstance(st);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> AssetProvider::get(std::string_view key) const {
  const EmbeddedAsset* e = find(key);
  if (!e) return std::nullopt;
  return brotli_decompress(e->data, e->size, e->served_size);
}

}  // namespace plat
