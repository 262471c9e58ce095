#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/services/json.h"

namespace js = plat::services::json;

namespace {

TEST(Base64, DecodesStandardTextWithOrWithoutPadding) {
  const std::pair<std::string, std::string> ok[] = {
      {"", ""}, {"QQ==", "A"}, {"QQ", "A"}, {"QUI=", "AB"}, {"QUI", "AB"}, {"QUJD", "ABC"}, {"+/8=", "\xfb\xff"},
  };
  for (const auto& [text, bytes] : ok) EXPECT_EQ(js::base64_decode(text), bytes) << text;
  // Every length and byte value comes back from its encoding, padded or not.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t n = 0; n <= 7; ++n) {
    const std::string part = all.substr(255 - n * 37 % 250, n), text = js::base64_encode(part);
    EXPECT_EQ(js::base64_decode(text), part) << text;
    EXPECT_EQ(js::base64_decode(text.substr(0, text.find('='))), part) << text;
  }
  EXPECT_EQ(js::base64_decode(js::base64_encode(all)), all);
}

TEST(Base64, RefusesTextThatIsNotStandard) {
  const char* bad[] = {
      "QR==", "QR", "QUJ=", "QUJ",        // bits past the data
      "QQ=====", "QQ=", "QQ===", "QUI==", "QUJD=", "====", "=", "Q=Q=", "QQ==QQ==",  // padding
      "Q", "Q===", "QUJDR",               // a lone sixth of a byte
      "QU JD", "QUJD\n", "-_8=", "QU*D",  // not of the alphabet
  };
  for (const char* text : bad) EXPECT_EQ(js::base64_decode(text), std::nullopt) << text;
}

}  // namespace
