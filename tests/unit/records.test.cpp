#include <gtest/gtest.h>
#include <simdjson.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "services/diag.h"
#include "services/json_write.h"
#include "services/records.h"

namespace zarn {
namespace {

// Folds a result into one string: the error text, or "<ok>" when the list was accepted. The
// accepted records are dropped, so a table using this shows only whether and why reading stopped.
std::string list_error(std::string_view text) {
  auto r = server_config_list_from_json(text);
  return r.ok() ? "<ok>" : r.error();
}

// The text is a plain C string, so a row cannot hold a NUL byte: the view made from it would end
// there.
struct TextCase {
  const char* text;
  const char* error;
};

TEST(ServerConfigText, RecordErrorsCarryThePositionWhereReadingStopped) {
  const TextCase cases[] = {
      {R"([{"port":27910}])", "missing field `ip` at line 1 column 15"},
      {R"([{"ip":"a","ip":"b","port":1}])", "duplicate field `ip` at line 1 column 15"},
      {R"([{"ip":"a","port":70000}])", "invalid value: integer `70000`, expected u16 at line 1 column 23"},
      {R"([{"ip":"a","port":"x"}])", "invalid type: string \"x\", expected u16 at line 1 column 21"},
      {R"([["a",1,null,null,null]])", "invalid length 5, expected struct ServerConfig with 6 elements at line 1 column 23"},
      {R"([["a",1,null,null,null,null,5]])", "trailing characters at line 1 column 29"},
      {R"([{"ip":"a","port":1},  ])", "trailing comma at line 1 column 24"},
      {R"([{"ip":"a","port":1}] x)", "trailing characters at line 1 column 23"},
      {R"([1])", "invalid type: integer `1`, expected struct ServerConfig at line 1 column 2"},
      {R"({})", "invalid type: map, expected a sequence at line 1 column 0"},
      // further rows and forms
      {R"([{"ip":"a"}])", "missing field `port` at line 1 column 11"},
      {R"([{}])", "missing field `ip` at line 1 column 3"},
      {R"([{"name":null,"name":"b","ip":"a","port":1}])", "duplicate field `name` at line 1 column 20"},
      {R"([{"port":1,"port":2,"ip":"a"}])", "duplicate field `port` at line 1 column 17"},
      {R"([{"ip":"a","port":-1}])", "invalid value: integer `-1`, expected u16 at line 1 column 20"},
      {R"([{"ip":"a","port":27910.5}])", "invalid type: floating point `27910.5`, expected u16 at line 1 column 25"},
      {R"([{"ip":"a","port":1e2}])", "invalid type: floating point `100.0`, expected u16 at line 1 column 21"},
      {R"([{"ip":"a","port":null}])", "invalid type: null, expected u16 at line 1 column 22"},
      {R"([{"ip":"a","port":1,"players":4294967296}])", "invalid value: integer `4294967296`, expected u32 at line 1 column 40"},
      {R"([{"ip":"a","port":1,"max_players":true}])", "invalid type: boolean `true`, expected u32 at line 1 column 38"},
      {R"([{"ip":"a","port":1,"name":false}])", "invalid type: boolean `false`, expected a string at line 1 column 32"},
      {R"([{"ip":5,"port":1}])", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {R"([{"ip":[1],"port":1}])", "invalid type: sequence, expected a string at line 1 column 7"},
      {R"([{"ip":"a","port":1,"map":{"x":1}}])", "invalid type: map, expected a string at line 1 column 26"},
      {R"([{"ip":"a\"b\\","port":"q\n"}])", "invalid type: string \"q\\n\", expected u16 at line 1 column 28"},
      {R"([["a",1,null,null,null,null,]])", "trailing comma at line 1 column 29"},
      {R"([["a",1,null,null,null,null,)", "trailing characters at line 1 column 28"},
      {"[[\"a\",1,null,null,null,null, \n ", "trailing characters at line 2 column 1"},
      {R"([["a",1,null,null,null,null)", "unexpected end of text in an array at line 1 column 27"},
      {R"([[]])", "invalid length 0, expected struct ServerConfig with 6 elements at line 1 column 3"},
      {R"([["a",]])", "trailing comma at line 1 column 7"},
      {R"([["a",1,null,null,null,null]] ,)", "trailing characters at line 1 column 31"},
      {R"([["a",70000,null,null,null,null]])", "invalid value: integer `70000`, expected u16 at line 1 column 11"},
      {R"([{"ip":"a","port":1,}])", "trailing comma at line 1 column 21"},
      {R"([{"ip":"a","port":1,"x":[1,]}])", "trailing comma at line 1 column 28"},
      {R"("servers")", "invalid type: string \"servers\", expected a sequence at line 1 column 9"},
      {R"(  null)", "invalid type: null, expected a sequence at line 1 column 6"},
      {"[\n  {\"ip\": \"a\",\n   \"port\": 70000}\n]", "invalid value: integer `70000`, expected u16 at line 3 column 16"},
      {"[\r\n{\"port\":1}\r\n]", "missing field `ip` at line 2 column 10"},
      {"[{\"ip\":\"a\",\"port\":1}]\n\n", "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_error(c.text), c.error) << c.text;
}

TEST(ServerConfigText, SyntaxErrorsPointAtTheOffendingByte) {
  const TextCase cases[] = {
      {"", "unexpected end of text in a value at line 1 column 0"},
      {"[", "unexpected end of text in an array at line 1 column 1"},
      {R"([{"ip":"a)", "unexpected end of text in a string at line 1 column 9"},
      {R"([{"ip" "a"}])", "expected `:` at line 1 column 8"},
      {R"([{"ip":"a" "port":1}])", "expected `,` or `}` at line 1 column 12"},
      {R"([{"ip":"a","port":1} {}])", "expected `,` or `]` at line 1 column 22"},
      {R"([{ip:"a"}])", "expected a string key at line 1 column 3"},
      {R"([{"ip":tru}])", "expected a value at line 1 column 11"},
      {R"([{"ip":'a'}])", "expected a value at line 1 column 8"},
      {R"([{"ip":"a\x"}])", "invalid escape in a string at line 1 column 11"},
      {R"([{"ip":"\ud800"}])", "lone surrogate in a \\u escape at line 1 column 14"},
      {R"([{"ip":"\u12G4"}])", "invalid \\u escape in a string at line 1 column 13"},
      {"[{\"ip\":\"a\tb\"}]", "control character in a string at line 1 column 10"},
      {"[{\"ip\":\"a\nb\"}]", "control character in a string at line 1 column 10"},
      {"[{\"ip\":\"\xC3(\"}]", "invalid UTF-8 in a string at line 1 column 9"},
      {R"([{"ip":"a","port":01}])", "invalid number at line 1 column 20"},
      {R"([{"ip":"a","port":-}])", "invalid number at line 1 column 20"},
      {R"([{"ip":"a","port":1.}])", "invalid number at line 1 column 21"},
      {R"([{"ip":"a","port":1e400}])", "number out of range at line 1 column 23"},
      {R"([,])", "expected a value at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_error(c.text), c.error) << c.text;
}

// The 100000 brackets sit under an unknown member, so the depth limit has to hold while a value is
// being skipped, not just while a record is read. They are also never closed: a reader without a
// limit, if its stack held out, would reach the end and report that instead. The position is left
// unchecked.
TEST(ServerConfigText, DeeplyNestedSkippedValueFailsInsteadOfOverflowing) {
  std::string text = R"([{"ip":"a","port":1,"x":)" + std::string(100000, '[');
  EXPECT_NE(list_error(text).find("nesting too deep"), std::string::npos);
}

TEST(ServerConfigText, ReadsBothFormsInOrderAndSkipsUnknownMembers) {
  const char* text = R"( [
    {"max_players":16,"players":3,"map":"q2dm1","name":"caf\u00e9 \ud83d\ude00","port":27911,"ip":"1.2.3.4"},
    ["host.example", 27910, null, "map\"x", 0, 4294967295],
    {"ip":"x","port":0,"IP":"ignored","extra":{"a":[1,{"b":null},"]"],"c":-1.5e3},"name":null}
  ] )";
  auto r = server_config_list_from_json(text);
  // ASSERT leaves the test here on failure, so value() below is read only from a successful
  // result.
  ASSERT_TRUE(r.ok()) << r.error();
  const std::vector<ServerConfig> want = {
      {"1.2.3.4", 27911, "caf\xC3\xA9 \xF0\x9F\x98\x80", "q2dm1", 3u, 16u},
      {"host.example", 27910, std::nullopt, "map\"x", 0u, 4294967295u},
      {"x", 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(r.value(), want);
  auto empty = server_config_list_from_json(" [ ] ");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
}

TEST(ServerConfigText, SingleRecordReader) {
  auto ok = server_config_from_json(R"(["a",1,"n","m",2,3])");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value(), (ServerConfig{"a", 1, "n", "m", 2u, 3u}));
  auto trailing = server_config_from_json(R"({"ip":"a","port":1} {})");
  ASSERT_FALSE(trailing.ok());
  EXPECT_EQ(trailing.error(), "trailing characters at line 1 column 21");
  auto comma_at_end = server_config_from_json(R"(["a",1,null,null,null,null,)");
  ASSERT_FALSE(comma_at_end.ok());
  EXPECT_EQ(comma_at_end.error(), "trailing characters at line 1 column 27");
  auto wrong = server_config_from_json("true");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "invalid type: boolean `true`, expected struct ServerConfig at line 1 column 4");
}

// An unset optional is written as null, not left out, and a set zero is written as 0, so `players`
// keeps "unknown" and "nobody" apart.
TEST(RecordWriters, ServerConfigWritesEveryMemberInFieldOrder) {
  std::string out;
  server_config_list_to_json(out, {{"1.2.3.4", 27910, {}, {}, {}, {}}, {"h", 1, "n", "m", 0u, 8u}});
  EXPECT_EQ(out,
            R"([{"ip":"1.2.3.4","port":27910,"name":null,"map":null,"players":null,"max_players":null},)"
            R"({"ip":"h","port":1,"name":"n","map":"m","players":0,"max_players":8}])");
  // Emptied so that the exact comparison below sees the output of the second call alone.
  out.clear();
  server_config_list_to_json(out, {});
  EXPECT_EQ(out, "[]");
}

// The largest 64-bit count has to be written as an integer: passed through a double it would round
// up to 18446744073709551616. An empty player list is written as [], not null.
TEST(RecordWriters, ServerStatus) {
  std::string out;
  server_status_to_json(out, {"srv", "q2dm1", 0, 16, 0, {}});
  EXPECT_EQ(out, R"({"name":"srv","map":"q2dm1","players":0,"max_players":16,"ping":0,"players_list":[]})");
  out.clear();
  server_status_to_json(out, {"a", "b", 2, 18446744073709551615u, 0, {"x", "y\"z"}});
  EXPECT_EQ(out, R"({"name":"a","map":"b","players":2,"max_players":18446744073709551615,"ping":0,"players_list":["x","y\"z"]})");
}

TEST(RecordWriters, StringEscaping) {
  // The inputs are std::string, not C strings, so that the control-character row can hold a NUL;
  // its length of 4 is passed explicitly for that reason.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // not UTF-8: a lone continuation byte, a cut sequence, an encoded surrogate
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"a\xE2\x82", "\"a\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(json::quoted(in), want);
}

// Every byte that needs care, and its plain neighbours, at every offset of a run longer
// than the writer's word.
TEST(RecordWriters, EscapesAreFoundAtEveryOffset) {
  // Each pair is the raw bytes and what they become between the quotes. The two-byte character
  // must come through whole even when its bytes fall on either side of a word boundary.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {std::string(1, '\0'), "\\u0000"}, {"\x1f", "\\u001f"},
      {"\xC3\xA9", "\xC3\xA9"}, {"\x80", "\xEF\xBF\xBD"},
      // plain: one past the control range, next to the quote and the backslash, DEL
      {" ", " "}, {"!", "!"}, {"#", "#"}, {"[", "["}, {"]", "]"}, {"\x7f", "\x7f"},
  };
  for (const auto& [in, esc] : specials)
    for (size_t k = 0; k <= 20; ++k) {
      // The padding totals 20 bytes for each k, so only the position moves: k = 0 puts the special
      // bytes first, k = 20 puts them last. Different letters before and after would expose
      // swapped or repeated padding.
      const std::string before(k, 'a'), after(20 - k, 'b');
      EXPECT_EQ(json::quoted(before + in + after), "\"" + before + esc + after + "\"") << k << " " << esc;
    }
}

TEST(RecordWriters, WrittenRowsReadBack) {
  const std::vector<ServerConfig> rows = {
      {"1.2.3.4", 65535, "tab\there \"q\" \\ \x01", "m\xC3\xB1", 4294967295u, std::nullopt},
      {"", 0, "", std::nullopt, 0u, 1u},
  };
  std::string out;
  server_config_list_to_json(out, rows);
  auto back = server_config_list_from_json(out);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), rows);
}

TEST(FoundText, ShortestDoubleKeepsAPointOnWholeNumbers) {
  const std::pair<double, std::string> cases[] = {
      {27910.5, "27910.5"}, {100.0, "100.0"}, {0.1, "0.1"},   {-0.0, "-0.0"},
      {-2.5, "-2.5"},       {1e21, "1000000000000000000000.0"}, {1.5e-7, "0.00000015"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e23, "100000000000000000000000.0"}, {123456.789, "123456.789"}, {1.0, "1.0"}, {0.0, "0.0"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0') + ".0"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {-1.5e-5, "-0.000015"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(json::shortest_double(v), want);
  // The longest forms still read back exactly.
  for (double v : {5e-324, 1.7976931348623157e308}) {
    const std::string s = json::shortest_double(v);
    double back = 0;
    std::from_chars(s.data(), s.data() + s.size(), back);
    EXPECT_EQ(back, v) << s;
  }
}

// ---- readers from parsed arguments

std::string read_as(std::string_view json, bool full) {
  // The element refers to memory held by the parser, so the parser has to live until the reader is
  // done. What leaves this function is a std::string with its own bytes.
  simdjson::dom::parser parser;
  simdjson::dom::element e;
  // Given a pointer and a length, simdjson by default copies the text into a padded buffer when
  // needed, so the caller's view needs no padding of its own.
  if (parser.parse(json.data(), json.size()).get(e)) return "<bad json>";
  if (full) {
    auto r = file_check_from_value(e);
    if (!r.ok()) return r.error();
    return r.value().path + "|" + r.value().hash.value_or("<none>");
  }
  auto r = file_path_check_from_value(e);
  return r.ok() ? r.value().path : r.error();
}

// Shared by both argument tables; for FilePathCheck, which has no hash to show, the result is the
// path alone.
struct ArgCase {
  const char* json;
  const char* result;  // "path|hash" or the error
};

// These errors carry no position, since the JSON is already parsed. A repeated member is accepted
// and the last one wins, unlike in the text reader for ServerConfig. The object form may omit
// `hash`, but the array form needs an explicit null in its place. Elements are checked before
// surplus length: `["p",null,1]` is refused for its length 3, `["p",1,1]` for the type of its
// second element. Likewise a bad `hash` is reported ahead of a missing `path`.
TEST(FileCheckArgs, ObjectsAndArrays) {
  const ArgCase cases[] = {
      {R"({"path":" zarn/a.pak ","hash":"ab"})", " zarn/a.pak |ab"},
      {R"({"path":"p","hash":null,"size":3})", "p|<none>"},
      {R"({"path":"p"})", "p|<none>"},
      {R"(["p",null])", "p|<none>"},
      {R"(["p","h"])", "p|h"},
      {R"({"hash":5})", "invalid type: integer `5`, expected a string"},
      {R"({"hash":"h"})", "missing field `path`"},
      {R"({})", "missing field `path`"},
      {R"({"path":7.0,"hash":"h"})", "invalid type: floating point `7.0`, expected a string"},
      {R"({"path":"p","hash":[]})", "invalid type: sequence, expected a string"},
      {R"({"path":"p","hash":{}})", "invalid type: map, expected a string"},
      {R"({"path":"a","path":"b"})", "b|<none>"},
      {R"([])", "invalid length 0, expected struct FileCheck with 2 elements"},
      {R"(["p"])", "invalid length 1, expected struct FileCheck with 2 elements"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(["p",false])", "invalid type: boolean `false`, expected a string"},
      {R"(["p",null,1])", "invalid length 3, expected fewer elements in array"},
      {R"(["p",1,1])", "invalid type: integer `1`, expected a string"},
      {R"("p")", "invalid type: string \"p\", expected struct FileCheck"},
      {R"(null)", "invalid type: null, expected struct FileCheck"},
      {R"(-3)", "invalid type: integer `-3`, expected struct FileCheck"},
      {R"(18446744073709551615)", "invalid type: integer `18446744073709551615`, expected struct FileCheck"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_as(c.json, true), c.result) << c.json;
}

// The same rules with a single field: `["a","b"]` fails on its length, but `[2,"b"]` fails on the
// type of the 2 first. Unknown members such as `size` are ignored whatever they hold. A string
// quoted in an error is escaped again, so a"b is shown as a\"b.
TEST(FilePathCheckArgs, ObjectsAndArrays) {
  const ArgCase cases[] = {
      {R"({"path":"zarn/pak0.pak","size":12,"hash":"abc"})", "zarn/pak0.pak"},
      {R"(["quake2.exe"])", "quake2.exe"},
      {R"({"size":1})", "missing field `path`"},
      {R"({"path":null})", "invalid type: null, expected a string"},
      {R"({"path":"a\"\\\u0001"})", "a\"\\\x01"},
      {R"({"path":true})", "invalid type: boolean `true`, expected a string"},
      {R"([])", "invalid length 0, expected struct FilePathCheck with 1 element"},
      {R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
      {R"([2,"b"])", "invalid type: integer `2`, expected a string"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct FilePathCheck"},
      {R"("a\"b")", "invalid type: string \"a\\\"b\", expected struct FilePathCheck"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_as(c.json, false), c.result) << c.json;
}

// A whole list read as views: every entry that the owned reader accepts, in order, or the
// owned reader's text for the first entry that it refuses.
TEST(FilePathCheckArgs, ListOfViewsReadsLikeTheOwnedReader) {
  // Each path is followed by a semicolon, so an empty path still leaves a mark: the third row ends
  // in two of them, while an empty list gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", ""},
      {R"([{"path":"zarn/pak0.pak","size":12},["quake2.exe"],{"path":"a","path":"b\u00e9"}])",
       "zarn/pak0.pak;quake2.exe;b\xC3\xA9;"},
      {R"([{"path":"a\"\\\u0001"},[""]])", "a\"\\\x01;;"},
      {R"([["a"],{"size":1},[2]])", "missing field `path`"},
      {R"([["a"],[2],{"size":1}])", "invalid type: integer `2`, expected a string"},
      {R"([{"path":"a","path":null}])", "invalid type: null, expected a string"},
      {R"([[]])", "invalid length 0, expected struct FilePathCheck with 1 element"},
      {R"([["a","b"]])", "invalid length 2, expected fewer elements in array"},
      {R"([[1,"b"]])", "invalid type: integer `1`, expected a string"},
      {R"(["a"])", "invalid type: string \"a\", expected struct FilePathCheck"},
      {R"([null])", "invalid type: null, expected struct FilePathCheck"},
  };
  for (const auto& [json, want] : cases) {
    // The views own no bytes, so the parser and its document must outlast them; declared in the
    // loop body, it lives until they have been joined into `got`.
    simdjson::dom::parser parser;
    simdjson::dom::array list;
    ASSERT_FALSE(parser.parse(json, std::strlen(json)).get_array().get(list)) << json;
    std::vector<std::string_view> views;
    std::string got;
    // A value returned here is the error text; no value means success. After an error the views
    // are not looked at.
    if (auto err = file_path_check_paths_from_list(list, views)) {
      got = *err;
    } else {
      for (auto v : views) got.append(v).push_back(';');
    }
    EXPECT_EQ(got, want) << json;

    std::string owned;
    // Second pass over the same elements with the owning reader. The first refusal overwrites the
    // paths gathered so far, so `[["a"],[2],{"size":1}]` ends as the error for [2] alone, just as
    // the list reader must report it.
    for (simdjson::dom::element e : list) {
      auto r = file_path_check_from_value(e);
      if (!r.ok()) {
        owned = r.error();
        break;
      }
      owned.append(r.value().path).push_back(';');
    }
    EXPECT_EQ(got, owned) << json;
  }
}

// ---- diagnostics

TEST(DiagSink, LinesFromManyThreadsStayWhole) {
  // A writable array and not a string literal, because mkstemp replaces the X characters in place
  // with the name it chose.
  char path[] = "/tmp/zarn-diag-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  diag::set_fd(fd);
  const std::string long_text(100000, 'x');  // well past PIPE_BUF
  std::vector<std::thread> threads;
  // Eight threads write 50 lines each. Every tenth line is the long one, so 40 long lines compete
  // with 360 short ones and a write split in the middle would show up as a broken line.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &long_text] {
      for (int i = 0; i < 50; ++i) diag::line("[VERIFY] " + std::to_string(t) + " " + (i % 10 == 0 ? long_text : "short"));
    });
  // The threads must finish before the sink is pointed elsewhere, or late lines would miss the
  // file. They also hold a reference to `long_text`.
  for (auto& th : threads) th.join();
  // Back to standard output before the descriptor is closed; otherwise later lines in this process
  // would go to a closed number, or to whatever file reuses it.
  diag::set_fd(1);
  ::close(fd);
  std::ifstream in(path);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    ASSERT_EQ(line.rfind("[VERIFY] ", 0), 0u);
    // The prefix fills positions 0 to 8 and the one-digit thread number is at 9, so the search
    // finds the space at 10 and the payload starts at 11: "[VERIFY] 3 short" leaves "short".
    const std::string rest = line.substr(line.find(' ', 9) + 1);
    ASSERT_TRUE(rest == "short" || rest == long_text) << rest.substr(0, 40);
  }
  std::remove(path);
  // Interleaving would be caught above; the total also catches lines that were lost or written
  // twice.
  EXPECT_EQ(count, 8 * 50);
}

}  // namespace
}  // namespace zarn
