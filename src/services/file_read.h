#pragma once
// Reading game files without ever blocking on what sits at their path.
#include <openssl/evp.h>

#include <cstddef>
#include <string>

namespace zarn {

// Bytes per read when a file is digested.
inline constexpr size_t digest_read_size = size_t{64} << 10;

// 0 for a regular file; EISDIR for a folder, EINVAL for any other kind.
int not_regular_error(unsigned mode);

// Opens a regular file for reading. A FIFO or a device is never waited on: it is opened
// without blocking and then refused. -1 with the errno in err otherwise (as above
// for a file of another kind).
int open_regular_for_reading(const std::string& path, int& err);

struct FileDigest {
  std::string hex;  // lower case
  int err = 0;      // errno of a failed read, or ENOMEM
};

// Digest of the open file from where it stands to its end.
FileDigest digest_of_file(int fd, const EVP_MD* md, size_t read_size = digest_read_size);

}  // namespace zarn
