/*
 * Runs page commands through run_command with fake services, and compares both what reached the
 * service and the JSON that came back. A call goes from a name and a payload through the decoding
 * of its arguments to one service, and ends as Resolved, Rejected or NotFound. The fakes log each
 * call, so an empty log proves that a bad argument stopped the command before it did anything.
 * Later tests compare two variants of the existence check with each other, and calls on a used
 * thread with calls on a fresh one. The last test goes through dispatch_command, which takes no
 * services and answers through the call's resolver.
 */
#include "commands.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zarn {
namespace {

// Services that record what reached them and answer with fixed values.
struct Fakes {
  std::vector<std::string> calls;  // "name(arg|arg)"
  CommandServices services;

  // The lambdas hold a reference to this object's calls. A copied or moved Fakes would go on
  // logging into the old one, so each test builds its own in place.
  Fakes() {
    auto& c = calls;
    services.file_exists = [&c](const std::string& p) {
      c.push_back("file_exists(" + p + ")");
      return true;
    };
    services.query_server = [&c](const std::string& ip, std::optional<uint16_t> port) -> Result<ServerStatus> {
      c.push_back("query_server(" + ip + "|" + (port ? std::to_string(*port) : "none") + ")");
      // The address "fail" selects the error path. Its text holds quotes to show that they are
      // escaped in the answer and not otherwise changed.
      if (ip == "fail") return Result<ServerStatus>::fail("Timeout \"waiting\" for reply");
      return ServerStatus{"srv", "q2dm1", 1, 8, 0, {"pl\xC3\xA1yer"}};
    };
    services.download_file = [&c](const std::string& url, const std::string& path) -> Result<std::string> {
      c.push_back("download_file(" + url + "|" + path + ")");
      return std::string("Downloaded ") + path + " (md5: \"x\")";
    };
    services.fetch_q2servers = [&c]() -> Result<std::vector<ServerConfig>> {
      c.push_back("fetch_q2servers()");
      // The two empty optionals have to appear in the answer as null for map and max_players, not
      // be left out.
      return std::vector<ServerConfig>{{"1.2.3.4", 27910, "n", {}, 2u, {}}};
    };
    services.verify_file_hash = [&c](const std::string& p, const std::string& h) {
      c.push_back("verify_file_hash(" + p + "|" + h + ")");
      return false;
    };
    services.verify_file_list = [&c](const std::vector<FileCheck>& files) {
      std::string s = "verify_file_list(";
      for (const auto& f : files) s += f.path + "=" + f.hash.value_or("<none>") + ";";
      c.push_back(s + ")");
      return std::vector<std::string>{"a\\b", "c"};
    };
    services.fetch_server_list = [&c](const std::string& url) -> Result<std::vector<ServerConfig>> {
      c.push_back("fetch_server_list(" + url + ")");
      return Result<std::vector<ServerConfig>>::fail("JSON Error: trailing comma at line 1 column 3 in text: [1,]");
    };
    services.check_files_existence = [&c](const std::vector<FilePathCheck>& files) {
      std::string s = "check_files_existence(";
      for (const auto& f : files) s += f.path + ";";
      c.push_back(s + ")");
      std::vector<std::string> out;
      // Echoes every path, so the answer shows what was decoded and in which order.
      for (const auto& f : files) out.push_back(f.path);
      return out;
    };
  }

  CommandOutcome run(std::string_view name, std::string json) {
    return run_command(name, plat::Payload::from_json(std::move(json)), services);
  }
};

TEST(CommandTable, OnlyTheExactNameSelectsACommand) {
  for (const auto& entry : command_table) {
    Fakes f;
    // "{}" lets a command without keys run and makes the others reject for a missing key. Either
    // outcome proves that the name was found.
    EXPECT_NE(f.run(entry.name, "{}").kind, CommandOutcome::Kind::NotFound) << entry.name;
  }
  // Near misses in case, spaces and length. The last is built with length 12, the 11 characters of
  // the name and a NUL; a comparison that stops at the NUL would accept it.
  const std::string not_found[] = {"File_exists", "FILE_EXISTS", "file_exists ", " file_exists", "file_exist",
                                   "file_existss", "", "plugin:shell|execute", std::string("file_exists\0", 12)};
  for (const auto& name : not_found) {
    Fakes f;
    const auto out = f.run(name, R"({"path":"a"})");
    EXPECT_EQ(out.kind, CommandOutcome::Kind::NotFound) << name;
    // NotFound carries no text; the caller words the refusal.
    EXPECT_TRUE(out.json.empty());
    EXPECT_TRUE(f.calls.empty());
  }
}

// The text is given as the page reads it, without the JSON quotes and escapes of the answer.
struct Rejection {
  const char* name;
  const char* args;
  const char* text;
};

// Arguments are decoded in the command's own key order and the first failure is the one reported.
// {"ip":5,"port":70000} names ip and not the port, and {"path":7} for download_file reports the
// missing url. Inside a list the first bad element decides: {"size":1} gives "missing field"
// before {"path":2} is looked at. Arguments that are valid JSON but not an object count as having
// no keys.
TEST(CommandArgs, FailuresRejectWithoutRunningTheCommand) {
  // The port cases separate range from type. 65536 is one past the largest u16 and -1 one below
  // the smallest: both are integers with an invalid value. 27910.0 and 2791e1 are whole numbers
  // but written as floating point, so their type is wrong. An integer that fits neither signed nor
  // unsigned 64 bits is also reported as floating point: -9223372036854775808 is still an integer,
  // while one less prints as -9223372036854776000.0, the shortest form of the nearest double.
  const Rejection cases[] = {
      {"file_exists", "{}", "invalid args `path` for command `file_exists`: command file_exists missing required key path"},
      {"file_exists", R"({"path":null})", "invalid args `path` for command `file_exists`: invalid type: null, expected a string"},
      {"file_exists", R"({"path":["a"]})", "invalid args `path` for command `file_exists`: invalid type: sequence, expected a string"},
      {"file_exists", R"({"Path":"a"})", "invalid args `path` for command `file_exists`: command file_exists missing required key path"},
      {"file_exists", R"([{"path":"a"}])", "invalid args `path` for command `file_exists`: command file_exists missing required key path"},
      {"file_exists", R"("path")", "invalid args `path` for command `file_exists`: command file_exists missing required key path"},
      {"query_server", R"({"port":1})", "invalid args `ip` for command `query_server`: command query_server missing required key ip"},
      {"query_server", R"({"ip":5,"port":70000})", "invalid args `ip` for command `query_server`: invalid type: integer `5`, expected a string"},
      {"query_server", R"({"ip":"x","port":70000})", "invalid args `port` for command `query_server`: invalid value: integer `70000`, expected u16"},
      {"query_server", R"({"ip":"x","port":65536})", "invalid args `port` for command `query_server`: invalid value: integer `65536`, expected u16"},
      {"query_server", R"({"ip":"x","port":-1})", "invalid args `port` for command `query_server`: invalid value: integer `-1`, expected u16"},
      {"query_server", R"({"ip":"x","port":18446744073709551615})", "invalid args `port` for command `query_server`: invalid value: integer `18446744073709551615`, expected u16"},
      {"query_server", R"({"ip":"x","port":27910.5})", "invalid args `port` for command `query_server`: invalid type: floating point `27910.5`, expected u16"},
      {"query_server", R"({"ip":"x","port":27910.0})", "invalid args `port` for command `query_server`: invalid type: floating point `27910.0`, expected u16"},
      {"query_server", R"({"ip":"x","port":2791e1})", "invalid args `port` for command `query_server`: invalid type: floating point `27910.0`, expected u16"},
      {"query_server", R"({"ip":"x","port":100000000000000000000})", "invalid args `port` for command `query_server`: invalid type: floating point `100000000000000000000.0`, expected u16"},
      {"query_server", R"({"ip":"x","port":-9223372036854775809})", "invalid args `port` for command `query_server`: invalid type: floating point `-9223372036854776000.0`, expected u16"},
      {"query_server", R"({"ip":"x","port":-9223372036854775808})", "invalid args `port` for command `query_server`: invalid value: integer `-9223372036854775808`, expected u16"},
      {"query_server", R"({"ip":"x","port":"27910"})", "invalid args `port` for command `query_server`: invalid type: string \"27910\", expected u16"},
      {"query_server", R"({"ip":"x","port":false})", "invalid args `port` for command `query_server`: invalid type: boolean `false`, expected u16"},
      {"query_server", R"({"ip":"x","port":{}})", "invalid args `port` for command `query_server`: invalid type: map, expected u16"},
      {"download_file", "{}", "invalid args `url` for command `download_file`: command download_file missing required key url"},
      {"download_file", R"({"path":7})", "invalid args `url` for command `download_file`: command download_file missing required key url"},
      {"download_file", R"({"url":"u"})", "invalid args `path` for command `download_file`: command download_file missing required key path"},
      {"verify_file_hash", R"({"path":"a"})", "invalid args `expectedHash` for command `verify_file_hash`: command verify_file_hash missing required key expectedHash"},
      {"verify_file_hash", R"({"path":"a","expected_hash":"h"})", "invalid args `expectedHash` for command `verify_file_hash`: command verify_file_hash missing required key expectedHash"},
      {"verify_file_hash", R"({"path":"a","expectedHash":1.5})", "invalid args `expectedHash` for command `verify_file_hash`: invalid type: floating point `1.5`, expected a string"},
      {"fetch_server_list", R"({"url":true})", "invalid args `url` for command `fetch_server_list`: invalid type: boolean `true`, expected a string"},
      {"check_files_existence", "{}", "invalid args `files` for command `check_files_existence`: command check_files_existence missing required key files"},
      {"check_files_existence", R"({"files":{}})", "invalid args `files` for command `check_files_existence`: invalid type: map, expected a sequence"},
      {"check_files_existence", R"({"files":null})", "invalid args `files` for command `check_files_existence`: invalid type: null, expected a sequence"},
      {"check_files_existence", R"({"files":"a"})", "invalid args `files` for command `check_files_existence`: invalid type: string \"a\", expected a sequence"},
      {"check_files_existence", R"({"files":[{"path":"a"},{"size":1},{"path":2}]})", "invalid args `files` for command `check_files_existence`: missing field `path`"},
      {"check_files_existence", R"({"files":[["a"],["a","b"]]})", "invalid args `files` for command `check_files_existence`: invalid length 2, expected fewer elements in array"},
      {"check_files_existence", R"({"files":[-7]})", "invalid args `files` for command `check_files_existence`: invalid type: integer `-7`, expected struct FilePathCheck"},
      {"verify_file_list", R"({"files":[["a"]]})", "invalid args `files` for command `verify_file_list`: invalid length 1, expected struct FileCheck with 2 elements"},
      {"verify_file_list", R"({"files":[{"hash":5}]})", "invalid args `files` for command `verify_file_list`: invalid type: integer `5`, expected a string"},
      {"verify_file_list", R"({"files":[true]})", "invalid args `files` for command `verify_file_list`: invalid type: boolean `true`, expected struct FileCheck"},
  };
  for (const auto& c : cases) {
    Fakes f;
    const auto out = f.run(c.name, c.args);
    EXPECT_EQ(out.kind, CommandOutcome::Kind::Rejected) << c.name << " " << c.args;
    simdjson::dom::parser p;
    std::string_view text;
    // get() returns an error code, so false means success. The parser undoes the escapes, and text
    // points into p's memory, so p has to live until the comparison below is done.
    ASSERT_FALSE(p.parse(out.json).get_string().get(text)) << out.json;
    EXPECT_EQ(text, c.text) << c.args;
    EXPECT_TRUE(f.calls.empty()) << c.name << " " << c.args;
  }
}

TEST(CommandArgs, BytesPayloadFailsTheFirstKey) {
  for (const auto& entry : command_table) {
    Fakes f;
    // A bytes payload has no keys at all, so the failure names the first key of each command,
    // whatever the bytes are.
    const auto out = run_command(entry.name, plat::Payload::from_bytes({1, 2, 3}), f.services);
    // A command without keys does not look at its payload and resolves even with bytes.
    if (entry.key_count == 0) {
      EXPECT_EQ(out.kind, CommandOutcome::Kind::Resolved);
      continue;
    }
    const std::string key(entry.keys[0]), name(entry.name);
    EXPECT_EQ(out.kind, CommandOutcome::Kind::Rejected);
    // The expected JSON is put together by hand, which works because none of the names and keys
    // holds a character that needs an escape.
    EXPECT_EQ(out.json, "\"invalid args `" + key + "` for command `" + name + "`: command " + name +
                            " expected a value for key " + key + " but the IPC call used a bytes payload\"");
    EXPECT_TRUE(f.calls.empty());
  }
}

TEST(CommandArgs, TextThatIsNotJsonIsRejectedClearly) {
  // Empty text, an unclosed object, a trailing comma, text after the end and a byte that is not
  // UTF-8. In the third and fourth the path could already be read, yet the command must not run on
  // half-valid text.
  for (const char* bad : {"", "{", R"({"path":"a",})", R"({"path":"a"} x)", "\xFF"}) {
    Fakes f;
    const auto out = f.run("file_exists", bad);
    EXPECT_EQ(out.kind, CommandOutcome::Kind::Rejected) << bad;
    // rfind with position 0 tests for a prefix. What follows is the reason given for the
    // particular text, and it is left open here.
    EXPECT_EQ(out.json.rfind("\"invalid args `path` for command `file_exists`: the arguments are not valid JSON text: ", 0), 0u)
        << out.json;
    EXPECT_TRUE(f.calls.empty());
  }
}

// A null answer means that only the service call is compared, for cases whose answer another row
// already covers.
struct Success {
  const char* name;
  const char* args;
  const char* call;    // what reached the service
  const char* answer;  // the compact JSON resolved
};

// The accepted side of the decoding. A repeated key takes its last value, unknown keys are
// skipped, and the order of the keys in the text does not matter. An optional port may be absent
// or null, and both reach the service as "none"; -0 counts as the integer 0. A record may be an
// object or an array of its fields in order, so ["b","h"] is path "b" with hash "h".
// fetch_q2servers has no keys, so even "not json" resolves.
TEST(CommandArgs, DecodedValuesReachTheCommandUnchanged) {
  const Success cases[] = {
      {"file_exists", R"({"path":" zarn/A b.pak\n","port":70000,"x":[{}]})", "file_exists( zarn/A b.pak\n)", "true"},
      {"file_exists", R"({"path":"a","path":"b"})", "file_exists(b)", "true"},
      // integers past 64 bits are numbers like any other, also where they are ignored
      {"file_exists", R"({"n":"\"1e99999999999999999999","size":-99999999999999999999,"path":"99999999999999999999"})",
       "file_exists(99999999999999999999)", "true"},
      {"query_server", R"({"ip":"1.2.3.4"})", "query_server(1.2.3.4|none)",
       R"({"name":"srv","map":"q2dm1","players":1,"max_players":8,"ping":0,"players_list":["pl)" "\xC3\xA1" R"(yer"]})"},
      {"query_server", R"({"ip":"h","port":null})", "query_server(h|none)", nullptr},
      {"query_server", R"({"ip":"h","port":27910})", "query_server(h|27910)", nullptr},
      {"query_server", R"({"ip":"h","port":0})", "query_server(h|0)", nullptr},
      {"query_server", R"({"ip":"h","port":65535})", "query_server(h|65535)", nullptr},
      {"query_server", R"({"ip":"h","port":-0})", "query_server(h|0)", nullptr},
      {"download_file", R"({"path":"zarn/\u00e9.pak","url":"http://127.0.0.1/x"})",
       "download_file(http://127.0.0.1/x|zarn/\xC3\xA9.pak)", "\"Downloaded zarn/\xC3\xA9.pak (md5: \\\"x\\\")\""},
      {"fetch_q2servers", R"({"anything":[1,2]})", "fetch_q2servers()",
       R"([{"ip":"1.2.3.4","port":27910,"name":"n","map":null,"players":2,"max_players":null}])"},
      {"fetch_q2servers", "[1]", "fetch_q2servers()", nullptr},
      {"fetch_q2servers", "not json", "fetch_q2servers()", nullptr},
      {"verify_file_hash", R"({"expectedHash":"AB","path":"p"})", "verify_file_hash(p|AB)", "false"},
      {"verify_file_list", R"({"files":[{"path":"a","hash":null},["b","h"],{"hash":"h2","path":"c","size":9},["d",null]]})",
       "verify_file_list(a=<none>;b=h;c=h2;d=<none>;)", R"(["a\\b","c"])"},
      {"check_files_existence", R"({"files":[]})", "check_files_existence()", "[]"},
      {"check_files_existence", R"({"files":[{"path":"quake2.exe","size":1,"hash":"x"},["zarn/a.pak"]]})",
       "check_files_existence(quake2.exe;zarn/a.pak;)", R"(["quake2.exe","zarn/a.pak"])"},
  };
  for (const auto& c : cases) {
    Fakes f;
    const auto out = f.run(c.name, c.args);
    EXPECT_EQ(out.kind, CommandOutcome::Kind::Resolved) << c.name << " " << c.args << " " << out.json;
    // Stops the test before calls[0] is read, and shows that one request makes one service call.
    ASSERT_EQ(f.calls.size(), 1u) << c.args;
    EXPECT_EQ(f.calls[0], c.call);
    if (c.answer) {
      EXPECT_EQ(out.json, c.answer);
    }
  }
}

// A service's error becomes the rejection as a JSON string with nothing put before it, unlike a
// decoding error, which names the argument and the command.
TEST(CommandAnswers, ACommandErrorRejectsWithItsTextUnchanged) {
  Fakes f;
  auto out = f.run("query_server", R"({"ip":"fail"})");
  EXPECT_EQ(out.kind, CommandOutcome::Kind::Rejected);
  EXPECT_EQ(out.json, R"("Timeout \"waiting\" for reply")");
  out = f.run("fetch_server_list", R"({"url":"http://127.0.0.1:1/list.json"})");
  EXPECT_EQ(out.kind, CommandOutcome::Kind::Rejected);
  EXPECT_EQ(out.json, R"("JSON Error: trailing comma at line 1 column 3 in text: [1,]")");
}

TEST(CommandArgs, LargeFileListArrivesWholeAndInOrder) {
  std::string args = R"({"files":[)";
  for (int i = 0; i < 20011; ++i) {
    if (i) args += ',';
    // Odd entries are objects and even ones arrays, so both record forms alternate through the
    // whole list: f0 is ["zarn/f0.pak"], f1 is {"path":"zarn/f1.pak",...}.
    args += (i % 2) ? R"({"path":"zarn/f)" + std::to_string(i) + R"(.pak","size":123,"hash":"ab"})"
                    : R"(["zarn/f)" + std::to_string(i) + R"(.pak"])";
  }
  args += "]}";
  Fakes f;
  const auto out = f.run("check_files_existence", args);
  ASSERT_EQ(out.kind, CommandOutcome::Kind::Resolved);
  simdjson::dom::parser p;
  simdjson::dom::array list;
  ASSERT_FALSE(p.parse(out.json).get_array().get(list));
  // The loop below runs over the list that came back, so the count has to be right first or a
  // shortened list would pass.
  ASSERT_EQ(list.size(), 20011u);
  size_t i = 0;
  // The number in each expected path is the position in the list, so a lost, repeated or moved
  // entry shows up.
  for (auto v : list) EXPECT_EQ(std::string_view(v.get_string().value()), "zarn/f" + std::to_string(i++) + ".pak");
}

// The existence check over views: what reaches it, its answer, and that it replaces the
// owned-record service.
TEST(CommandArgs, PathViewsReachTheExistenceCheck) {
  Fakes f;
  std::string seen;
  // Logs every path but returns those at even positions. Of three paths the first and third come
  // back, which shows that the answer is built from the service's result and not from the input.
  f.services.check_paths_existence = [&seen](std::span<const std::string_view> paths) {
    std::vector<std::string_view> out;
    for (size_t i = 0; i < paths.size(); ++i) {
      seen.append(paths[i]).push_back(';');
      if (i % 2 == 0) out.push_back(paths[i]);
    }
    return out;
  };
  const auto out = f.run("check_files_existence",
                         R"({"files":[{"path":"quake2.exe","size":1,"hash":"x"},["zarn/a.pak"],{"path":"a","path":"b\"\u00e9\n"}]})");
  EXPECT_EQ(out.kind, CommandOutcome::Kind::Resolved);
  // The third record repeats its key, so the last value counts, and its escapes are already
  // decoded in the view: a quote, a two-byte character and a line feed.
  EXPECT_EQ(seen, "quake2.exe;zarn/a.pak;b\"\xC3\xA9\n;");
  EXPECT_EQ(out.json, R"(["quake2.exe","b\")" "\xC3\xA9" R"(\n"])");
  // Fakes also sets check_files_existence, which would have logged a call; an empty log means that
  // the view service was used in its place.
  EXPECT_TRUE(f.calls.empty());
}

// Either service, the same outcome: the decode and its error texts do not depend on it.
TEST(CommandArgs, ExistenceOutcomeIsTheSameForOwnedAndViewedPaths) {
  // Good and bad lists mixed: missing or wrong keys, empty and overlong arrays, a null after a
  // valid value for the same key, a number past 64 bits, an escaped NUL, a lone surrogate and
  // broken JSON. No expected texts are listed, since each outcome is compared with the other
  // service's.
  const std::string args[] = {
      "{}", R"({"files":{}})", R"({"files":null})", R"({"files":[]})", R"({"files":[[]]})",
      R"({"files":[{"path":"a"},{"size":1},{"path":2}]})", R"({"files":[["a"],["a","b"]]})",
      R"({"files":[["a"],[1]]})", R"({"files":[-7]})", R"({"files":["a"]})",
      R"({"files":[{"path":"a","path":null}]})", R"({"files":[{"path":"x","n":99999999999999999999}]})",
      R"({"files":[["\u0000a"],{"path":"\ud800"}]})", R"({"files":[{"path":"a"}],)", "[]", "",
  };
  // Each object has one of the two services set, so a call cannot reach the other by accident.
  // Both services echo their input, which makes the answers comparable.
  CommandServices owned, viewed;
  owned.check_files_existence = [](const std::vector<FilePathCheck>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
  };
  viewed.check_paths_existence = [](std::span<const std::string_view> paths) {
    return std::vector<std::string_view>(paths.begin(), paths.end());
  };
  for (const auto& a : args) {
    const auto o = run_command("check_files_existence", plat::Payload::from_json(a), owned);
    const auto v = run_command("check_files_existence", plat::Payload::from_json(a), viewed);
    EXPECT_EQ(o.kind, v.kind) << a;
    EXPECT_EQ(o.json, v.json) << a;
  }
  // The bytes payload is tried apart from the table, which holds JSON texts.
  const auto o = run_command("check_files_existence", plat::Payload::from_bytes({1}), owned);
  const auto v = run_command("check_files_existence", plat::Payload::from_bytes({1}), viewed);
  EXPECT_EQ(o.json, v.json);
}

// The calling thread keeps one parser between calls: a large call, a text that is not JSON
// and a small call after it read as on a thread that never parsed anything; a call made
// from inside a service leaves the outer call's paths intact.
TEST(CommandArgs, KeptParserLeavesNoTraceBetweenCalls) {
  std::string big = R"({"files":[)";
  for (int i = 0; i < 5000; ++i) big += (i ? "," : "") + std::string(R"(["zarn/big)") + std::to_string(i) + R"(.pak"])";
  big += "]}";
  // The order matters: a large list, a text that breaks off, a small list, a number outside the
  // range of a double, then a plain record. Each call follows one that could leave larger buffers
  // or a failed parse behind.
  const std::string calls[] = {big, R"({"files":[["a"],)", R"({"files":[["small"]]})", "{\"files\":[1e999]}",
                               R"({"files":[{"path":"x"}]})"};
  CommandServices echo;
  echo.check_paths_existence = [](std::span<const std::string_view> paths) {
    return std::vector<std::string_view>(paths.begin(), paths.end());
  };
  auto run = [&](const std::string& a) { return run_command("check_files_existence", plat::Payload::from_json(a), echo); };
  std::vector<CommandOutcome> fresh;
  // A new thread for each text has no parser from earlier calls, so these outcomes are the
  // reference. Each thread is joined before the next starts, so fresh fills in order and without a
  // lock.
  for (const auto& a : calls) std::thread([&] { fresh.push_back(run(a)); }).join();
  for (size_t i = 0; i < std::size(calls); ++i) {
    // The same texts run one after another on this thread, so each meets what the ones before it
    // left.
    const auto out = run(calls[i]);
    EXPECT_EQ(out.kind, fresh[i].kind) << i;
    EXPECT_EQ(out.json, fresh[i].json) << i;
  }
  // One answer is also compared with a fixed text, because two equally wrong outcomes would agree
  // with each other.
  EXPECT_EQ(fresh[2].json, R"(["small"])");

  CommandServices outer;
  std::string inner_answer;
  outer.check_paths_existence = [&](std::span<const std::string_view> paths) {
    // Parses again on the same thread while the outer call's views are still in use. The inner
    // list has three paths against the outer two, so storage shared between the calls would be
    // overwritten before the outer paths are copied out on the next line.
    inner_answer = run(R"({"files":[["inner/x"],["inner/y"],["inner/z"]]})").json;
    return std::vector<std::string_view>(paths.begin(), paths.end());
  };
  const auto out =
      run_command("check_files_existence", plat::Payload::from_json(R"({"files":[["outer/a"],["outer/b"]]})"), outer);
  EXPECT_EQ(out.json, R"(["outer/a","outer/b"])");
  EXPECT_EQ(inner_answer, R"(["inner/x","inner/y","inner/z"])");
}

// dispatch_command returns true once it has taken a call, and false, without answering, for a name
// it does not know. It takes no services, so the calls are chosen to need little from the real
// ones: port 70000 fails in the decoding, and an empty list has no path to check.
TEST(DispatchCommand, AnswersTheEightCommandsAndLeavesOthersUnanswered) {
  struct Seen {
    int answers = 0;
    bool ok = false;
    std::string json;
  };
  // The resolver refers to seen, and the checks read it right after the return, so the answer has
  // to be given before dispatch_command returns.
  auto call = [](std::string name, std::string args, Seen& seen) {
    plat::Invoke inv;
    inv.command = std::move(name);
    inv.payload = plat::Payload::from_json(std::move(args));
    inv.resolver = plat::Resolver([&seen](bool ok, std::string json) {
      // Counted and not just stored, so that a call answered twice fails too.
      ++seen.answers;
      seen.ok = ok;
      seen.json = std::move(json);
    });
    return dispatch_command(std::move(inv));
  };
  Seen rejected;
  EXPECT_TRUE(call("query_server", R"({"ip":"x","port":70000})", rejected));
  EXPECT_EQ(rejected.answers, 1);
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.json, "\"invalid args `port` for command `query_server`: invalid value: integer `70000`, expected u16\"");

  Seen resolved;
  EXPECT_TRUE(call("check_files_existence", R"({"files":[]})", resolved));
  EXPECT_EQ(resolved.answers, 1);
  EXPECT_TRUE(resolved.ok);
  EXPECT_EQ(resolved.json, "[]");

  Seen none;
  // A capital letter makes it another name. The resolver stays unused, which leaves the caller
  // free to give the one answer itself.
  EXPECT_FALSE(call("Query_server", R"({"ip":"x"})", none));
  EXPECT_EQ(none.answers, 0);
}

}  // namespace
}  // namespace zarn
