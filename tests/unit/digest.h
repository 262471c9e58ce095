#pragma once
// Reference digests for the tests, computed in one piece by OpenSSL.
#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace zarn::testing {

inline std::string hex_digest(const std::string& data, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", out[i]);
    hex += b;
  }
  return hex;
}

}  // namespace zarn::testing
