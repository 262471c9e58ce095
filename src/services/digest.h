#pragma once
// SHA-256 and MD5 over the system's cryptography: OpenSSL on Linux, BCrypt on Windows.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::digest {

enum class Algorithm { sha256, md5 };

// An incremental digest. A failed step (the provider refuses) makes every later call and
// the result fail.
class Hasher {
 public:
  explicit Hasher(Algorithm algorithm);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  bool update(const void* data, size_t size);
  // The digest as lower-case hexadecimal; nothing after a failure. Ends the hasher.
  std::optional<std::string> hex();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The lower-case hexadecimal of bytes.
std::string hex_lower(const unsigned char* bytes, size_t size);

}  // namespace zarn::digest
