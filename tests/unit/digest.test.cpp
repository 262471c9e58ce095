/*
 * Checks Hasher against known SHA-256 and MD5 digests, and checks how it behaves once its result
 * has been taken. The known-answer test runs each vector through digest_of with several piece
 * sizes, because a digest must depend on the bytes alone and not on how update received them.
 */
#include "services/digest.h"

#include <gtest/gtest.h>

#include <string>

using zarn::digest::Algorithm;
using zarn::digest::Hasher;

namespace {

std::string digest_of(Algorithm a, const std::string& data, size_t piece) {
  Hasher h(a);
  // The last piece is cut to what is left: 1000000 bytes in pieces of 7919 make 126 full updates
  // and one of 2206. Empty data makes no update call at all. A piece of 0 would loop for ever on
  // non-empty data.
  for (size_t i = 0; i < data.size(); i += piece) EXPECT_TRUE(h.update(data.data() + i, std::min(piece, data.size() - i)));
  return h.hex().value_or("<failed>");
}

struct Vector {
  Algorithm algorithm;
  std::string data;
  const char* hex;
};

// FIPS 180-4 and RFC 1321 test vectors, fed whole, byte by byte and in odd pieces.
TEST(Digest, KnownAnswers) {
  const std::string million_a(1000000, 'a');
  const Vector vectors[] = {
      {Algorithm::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Algorithm::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Algorithm::sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Algorithm::sha256, million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {Algorithm::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {Algorithm::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {Algorithm::md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {Algorithm::md5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {Algorithm::md5, million_a, "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& v : vectors) {
    const size_t len = v.data.size();
    EXPECT_EQ(digest_of(v.algorithm, v.data, len ? len : 1), v.hex) << "whole, " << len << " bytes";
    EXPECT_EQ(digest_of(v.algorithm, v.data, 7919), v.hex) << "pieces, " << len << " bytes";
    // For the long vectors this would mean a million update calls each.
    if (len < 100) {
      EXPECT_EQ(digest_of(v.algorithm, v.data, 1), v.hex) << "bytes, " << len << " bytes";
    }
  }
}

TEST(Digest, EndsWithItsResult) {
  Hasher h(Algorithm::md5);
  ASSERT_TRUE(h.update("abc", 3));
  EXPECT_EQ(h.hex(), "900150983cd24fb0d6963f7d28e17f72");
  // Taking the result closes the hasher: a later update is refused, and a second hex gives no
  // value instead of the old digest.
  EXPECT_FALSE(h.update("abc", 3));
  EXPECT_EQ(h.hex(), std::nullopt);
}

}  // namespace
