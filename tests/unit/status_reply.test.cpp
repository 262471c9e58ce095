// The parse of status replies: shared code, run on every system the launcher is built for.
#include <gtest/gtest.h>

#include <cctype>

#include "platform/utf8.h"
#include "services/query_server.h"
#include "unit/status_reply_helpers.h"

using namespace zarn;
using testing_helpers::kFffd;
using testing_helpers::kHead;
using testing_helpers::read_testdata;
using testing_helpers::status;

namespace {

// One table row. The text in what names the row in the test's name and in failures; want is
// compared as a whole record, so a row also fixes the fields it does not aim at.
struct ParseCase {
  const char* what;
  std::string reply;
  ServerStatus want;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.what; }

// The rows agree on how a player line is read: the name runs from the first quote to the last, so
// 5 20 "a"b" gives a"b. Two quotes enclosing nothing give an empty name that still counts as a
// player; fewer than two give none. Info lines and print lines, even indented, yield no player
// whatever quotes they hold.
class ReplyParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ReplyParse, GivesTheStatus) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_status_reply(c.reply), c.want) << c.what;
}

// The first line is passed over. Lines starting with a backslash are read as key and value pairs:
// a later value replaces an earlier one, and a last key without a value is dropped. For
// maxclients, +24 gives 24 and 0008 gives 8, while 16a, -1 and 18446744073709551616, one past the
// largest 64-bit value, give 0. An unreadable value also replaces a good one, so 8 then x ends as
// 0. White space is stripped only at the line's end: "16 " gives 16 there, but 0 before another
// key.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyParse,
    ::testing::Values(
        ParseCase{"only the first line", kHead, status("Unknown Server", "Unknown", 0, {})},
        ParseCase{"empty input", "", status("Unknown Server", "Unknown", 0, {})},
        ParseCase{"normal reply", kHead + "\\hostname\\Zarn EU\\mapname\\q2dm1\\maxclients\\16\n3 40 \"alpha\"\n0 12 \"beta gamma\"\n",
                  status("Zarn EU", "q2dm1", 16, {"alpha", "beta gamma"})},
        ParseCase{"empty hostname is kept", kHead + "\\hostname\\\\mapname\\q2dm2\n", status("", "q2dm2", 0, {})},
        ParseCase{"maxclients with plus", kHead + "\\maxclients\\+24\n", status("Unknown Server", "Unknown", 24, {})},
        ParseCase{"maxclients leading zeros", kHead + "\\maxclients\\0008\n", status("Unknown Server", "Unknown", 8, {})},
        ParseCase{"maxclients minus", kHead + "\\maxclients\\-1\n", status("Unknown Server", "Unknown", 0, {})},
        ParseCase{"maxclients letters", kHead + "\\maxclients\\16a\n", status("Unknown Server", "Unknown", 0, {})},
        ParseCase{"maxclients inner space", kHead + "\\maxclients\\1 6\n", status("Unknown Server", "Unknown", 0, {})},
        ParseCase{"maxclients space before next key", kHead + "\\maxclients\\16 \\mapname\\m\n", status("Unknown Server", "m", 0, {})},
        ParseCase{"maxclients trailing white space at line end", kHead + "\\maxclients\\16 \t\r\n", status("Unknown Server", "Unknown", 16, {})},
        ParseCase{"maxclients trailing no-break space", kHead + "\\maxclients\\12\xC2\xA0\n", status("Unknown Server", "Unknown", 12, {})},
        ParseCase{"maxclients empty", kHead + "\\maxclients\\\\mapname\\m\n", status("Unknown Server", "m", 0, {})},
        ParseCase{"maxclients plus alone", kHead + "\\maxclients\\+\n", status("Unknown Server", "Unknown", 0, {})},
        ParseCase{"maxclients at the 64-bit limit", kHead + "\\maxclients\\18446744073709551615\n", status("Unknown Server", "Unknown", UINT64_MAX, {})},
        ParseCase{"maxclients past the 64-bit limit", kHead + "\\maxclients\\18446744073709551616\n", status("Unknown Server", "Unknown", 0, {})},
        ParseCase{"later unreadable maxclients sets 0", kHead + "\\maxclients\\8\n\\maxclients\\x\n", status("Unknown Server", "Unknown", 0, {})},
        ParseCase{"two hostnames on one line", kHead + "\\hostname\\first\\hostname\\second\n", status("second", "Unknown", 0, {})},
        ParseCase{"two hostnames on two lines", kHead + "\\hostname\\first\n\\hostname\\second\n", status("second", "Unknown", 0, {})},
        ParseCase{"odd last key ignored", kHead + "\\hostname\\H\\mapname\n", status("H", "Unknown", 0, {})},
        ParseCase{"keys are case-sensitive", kHead + "\\HostName\\H\\MAPNAME\\M\n", status("Unknown Server", "Unknown", 0, {})},
        ParseCase{"values are not trimmed", kHead + "\\hostname\\ spaced \\mapname\\m\n", status(" spaced ", "m", 0, {})},
        ParseCase{"no quote", kHead + "5 20 nobody\n", status("Unknown Server", "Unknown", 0, {})},
        ParseCase{"one quote", kHead + "5 20 \"half\n", status("Unknown Server", "Unknown", 0, {})},
        ParseCase{"quotes enclosing nothing", kHead + "5 20 \"\"\n", status("Unknown Server", "Unknown", 0, {""})},
        ParseCase{"three quotes", kHead + "5 20 \"a\"b\"\n", status("Unknown Server", "Unknown", 0, {"a\"b"})},
        ParseCase{"print line with quotes", kHead + "print \"not a player\"\n", status("Unknown Server", "Unknown", 0, {})},
        ParseCase{"indented print line", kHead + "   print \"x\"\n", status("Unknown Server", "Unknown", 0, {})},
        ParseCase{"info line with quotes", kHead + "\\hostname\\\"Q\" server\n", status("\"Q\" server", "Unknown", 0, {})},
        ParseCase{"blank and white-space lines", kHead + "\n \t \n\\mapname\\m\n\n", status("Unknown Server", "m", 0, {})},
        ParseCase{"CRLF line ends", "\xFF\xFF\xFF\xFFprint\r\n\\hostname\\H\\maxclients\\4\r\n1 2 \"p\"\r\n", status("H", "Unknown", 4, {"p"})},
        ParseCase{"no final line end", kHead + "\\hostname\\H\n1 2 \"last\"", status("H", "Unknown", 0, {"last"})},
        ParseCase{"invalid UTF-8 in host and player", kHead + "\\hostname\\a\xC3(b\n1 2 \"\xFFx\xE2\x82\"\n",
                  status("a" + kFffd + "(b", "Unknown", 0, {kFffd + "x" + kFffd})},
        ParseCase{"UTF-8 names pass", kHead + "\\hostname\\Se\xC3\xB1or\n1 2 \"\xE6\x97\xA5\"\n", status("Se\xC3\xB1or", "Unknown", 0, {"\xE6\x97\xA5"})}),
    [](const auto& info) {
      // Test names must be unique and hold only letters, digits and underscores, so "one quote"
      // becomes one_quote, and two rows may not differ in punctuation alone.
      std::string n;
      // The cast matters for bytes above 127: as a negative char they would make isalnum
      // undefined.
      for (char ch : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST(ReplyParse, RealServerReply) {
  const std::string bytes = read_testdata("q2-status-reply-real.bin");
  // A fixture that cannot be opened reads as an empty string, which would parse to the default
  // status; the size check reports that, or a changed file, before the parse is judged.
  ASSERT_EQ(bytes.size(), 613u);
  EXPECT_EQ(parse_status_reply(bytes),
            status("Feast of Frags [US] [DM] [Bots]", "act2r2", 18,
                   {"Paril", "Mekhi", "Dark Jeromy", "[DoS] Xavier", "Evelyn", "Frederick"}));
}

// The number of marks depends on how far the bytes could still begin a valid character: E2 82 is a
// good start of a three-byte one and gives one mark, while in ED A0 80 the A0 cannot follow ED, so
// each of the three bytes gets its own.
TEST(Utf8Lossy, EachMaximalInvalidSequenceIsOneReplacement) {
  // The explicit length keeps the row with a NUL whole. The literal "\xE2\x82" "A" is split
  // because the escape would otherwise take in the A as a hex digit.
  const struct {
    std::string in, out;
  } cases[] = {
      {"\xFF\xFF\xFF\xFFprint", kFffd + kFffd + kFffd + kFffd + "print"},
      {"\xE2\x82", kFffd},                        // cut at the end
      {"\xE2\x82" "A", kFffd + "A"},               // cut inside
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},    // surrogate
      {"\xC0\xAF", kFffd + kFffd},                // overlong
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},   // valid 4-byte
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::utf8::lossy(c.in), c.out);
}

}  // namespace
