/*
 * Checks parse_web_url with tables of addresses: an accepted one must give an exact normalised
 * href, a refused one an exact reason, and for schemes other than http and https only the scheme
 * is looked at. The result holds either a value or an error, so the loops assert ok() before
 * reading either side.
 */
#include "services/web_url.h"

#include <gtest/gtest.h>

namespace {

using zarn::http::parse_web_url;

// The expected forms are what a browser's URL parser gives for the same text (fragment cut).
TEST(WebUrl, NormalisesLikeABrowser) {
  // In IPv4 hosts a part may be decimal, 0x hex or 0 octal, and the last part fills the bytes
  // left: 2130706433 is 0x7F000001, so 127.0.0.1. In IPv6 the longest run of zero groups is
  // shortened, the first on a tie: 1:0:0:2::3:0 has two runs of two and becomes 1::2:0:0:3:0. A
  // port is dropped only if its number is the scheme's default: 0080 goes from http, but 443 stays
  // there.
  const struct {
    const char* in;
    const char* href;
  } cases[] = {
      {"http://127.0.0.1/a b", "http://127.0.0.1/a%20b"},
      {"HTTP://EXAMPLE.com/A b?x y#f g", "http://example.com/A%20b?x%20y"},
      {"hTTpS://Example.COM:8443/Path", "https://example.com:8443/Path"},
      {"http://h/a|b{d}`e\"<>", "http://h/a|b%7Bd%7D%60e%22%3C%3E"},
      {"http://h/%zz/\xC3\xA4", "http://h/%zz/%C3%A4"},
      {"http:example.com", "http://example.com/"},
      {"http:\\\\h\\a\\..\\b", "http://h/b"},
      {"http://h/a/./b/../../c", "http://h/c"},
      {"http://h/.%2e/%2E/x/..", "http://h/"},
      {"http://0x7f.1:0080/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://[0:0::1]:443/", "http://[::1]:443/"},
      {"https://[::ffff:1.2.3.4]:443/", "https://[::ffff:102:304]/"},
      {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
      {"http://[::1.2.3.4]/", "http://[::102:304]/"},
      {"http://[1:2:3:4:5:6:1.2.3.4]/", "http://[1:2:3:4:5:6:102:304]/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[::]/", "http://[::]/"},
      {"http://[1::]/", "http://[1::]/"},
      {"http://[ABCD::EF]/", "http://[abcd::ef]/"},
      {"http://u s:p@ss@h/", "http://u%20s:p%40ss@h/"},
      {"http://@h/", "http://h/"},
      {"http://h/?q='a b'&x=[1]|^`{}", "http://h/?q=%27a%20b%27&x=[1]|^`{}"},
      {"  \thttp://h/\n x  ", "http://h/%20x"},
      {"http://h%41/", "http://ha/"},
      {"http://h/?", "http://h/?"},
      {"https://h:443", "https://h/"},
      {"http://h/\x07x", "http://h/%07x"},
      {"http://h:/p", "http://h/p"},
      {"http:///x", "http://x/"},
      {"http://h?a#b", "http://h/?a"},
      {"http://h#frag", "http://h/"},
      {"http://h.example./", "http://h.example./"},
  };
  for (const auto& c : cases) {
    auto u = parse_web_url(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error();
    EXPECT_EQ(u.value().href, c.href) << c.in;
  }
}

TEST(WebUrl, UnparsableAddresses) {
  const struct {
    const char* in;
    const char* why;
  } cases[] = {
      {"not a url", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"/relative/path", "relative URL without a base"},
      {"1http://h/", "relative URL without a base"},
      {"http://h:65536/", "invalid port number"},
      {"http://h:+80/", "invalid port number"},
      {"http://h:8x/", "invalid port number"},
      {"http://", "empty host"},
      {"http://u@/", "empty host"},
      {"http://h%2f/", "invalid domain character"},
      {"http://a b/", "invalid domain character"},
      {"http://a^b/", "invalid domain character"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://1.256.3.4/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://a.b.0x1/", "invalid IPv4 address"},
      {"http://1.2.3.09/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[1::01.2.3.4]/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://[1:]/", "invalid IPv6 address"},
      {"http://[1.2.3.4]/", "invalid IPv6 address"},
      {"http://[::1.2.3]/", "invalid IPv6 address"},
      {"http://[12345::]/", "invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    auto u = parse_web_url(c.in);
    ASSERT_FALSE(u.ok()) << c.in << " gave " << u.value().href;
    EXPECT_EQ(u.error(), c.why) << c.in;
  }
}

// A successful parse does not mean a web address: these succeed too, so a caller that wants http
// or https must look at the scheme, which comes back in lower case.
TEST(WebUrl, OtherSchemesAreOnlyRecognised) {
  for (const char* in : {"ftp://127.0.0.1/x", "FILE:///etc/passwd", "mailto:a b@c", "zarn://localhost/"}) {
    auto u = parse_web_url(in);
    ASSERT_TRUE(u.ok()) << in;
    EXPECT_NE(u.value().scheme, "http");
    EXPECT_NE(u.value().scheme, "https");
  }
  EXPECT_EQ(parse_web_url("FILE:///etc/passwd").value().scheme, "file");
}

}  // namespace
