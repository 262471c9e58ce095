#pragma once
// Digesting game files as the file checks and the download read them back.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/files.h"
#include "services/digest.h"

namespace zarn {

// Bytes per read: past the core's L2 cache a larger buffer only slows the digest down.
inline constexpr size_t digest_read_size = size_t{64} << 10;

// Digest of the open file from where it stands to its end, as lower-case hexadecimal;
// nothing when a read or the digest fails (*error holds a failed read's code, else 0).
std::optional<std::string> digest_of_file(plat::files::File& file, digest::Algorithm algorithm,
                                          size_t read_size = digest_read_size, int* error = nullptr);

}  // namespace zarn
