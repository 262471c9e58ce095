/*
 * Writes each byte as two hex digits, high nibble first, so 0x3A becomes "3a"; zero bytes give an
 * empty string.
 */
#include "services/digest.h"

namespace zarn::digest {

std::string hex_lower(const unsigned char* bytes, size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace zarn::digest
