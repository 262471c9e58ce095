/*
 * Feeds an open file through a Hasher in chunks of at most read_size bytes, so memory use does not
 * grow with the file.
 */
#include "services/file_read.h"

#include <memory>
#include <new>

namespace zarn {

std::optional<std::string> digest_of_file(plat::files::File& file, digest::Algorithm algorithm, size_t read_size,
                                          int* error) {
  int err = 0;
  if (error) *error = 0;
  digest::Hasher md(algorithm);
  // With nothrow, a failed allocation becomes an empty result with *error left at 0, not an
  // exception.
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[read_size]);
  if (!buf) return std::nullopt;
  for (;;) {
    const long long n = file.read(buf.get(), read_size, &err);
    if (n < 0) {
      if (error) *error = err;
      return std::nullopt;
    }
    if (n == 0) break;
    if (!md.update(buf.get(), static_cast<size_t>(n))) return std::nullopt;
  }
  return md.hex();
}

}  // namespace zarn
