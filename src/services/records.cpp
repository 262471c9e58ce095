#include "services/records.h"

#include <simdjson.h>

#include "services/json_found.h"
#include "services/json_reader.h"
#include "services/json_write.h"

namespace zarn {

using json::Reader;
using json::Value;
using Kind = json::Value::Kind;

// ---- writing

namespace {
// An absent value is written as null and its key is kept, so each record has the same set of keys.
template <class T>
void append_opt_text(std::string& out, const std::optional<T>& v) {
  if (v) json::append_string(out, *v);
  else json::append_null(out);
}
void append_opt_uint(std::string& out, const std::optional<uint32_t>& v) {
  if (v) json::append_uint(out, *v);
  else json::append_null(out);
}
}  // namespace

// The keys are fixed text that needs no escaping, so they are appended together with their commas.
// Their order matches kFields, and the object can be read back by server_config_from_json.
void server_config_to_json(std::string& out, const ServerConfig& c) {
  out.append("{\"ip\":");
  json::append_string(out, c.ip);
  out.append(",\"port\":");
  json::append_uint(out, c.port);
  out.append(",\"name\":");
  append_opt_text(out, c.name);
  out.append(",\"map\":");
  append_opt_text(out, c.map);
  out.append(",\"players\":");
  append_opt_uint(out, c.players);
  out.append(",\"max_players\":");
  append_opt_uint(out, c.max_players);
  out.push_back('}');
}

void server_config_list_to_json(std::string& out, const std::vector<ServerConfig>& list) {
  out.push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    // A comma goes before each item except the first, so an empty list gives "[]".
    if (i) out.push_back(',');
    server_config_to_json(out, list[i]);
  }
  out.push_back(']');
}

void server_status_to_json(std::string& out, const ServerStatus& s) {
  out.append("{\"name\":");
  json::append_string(out, s.name);
  out.append(",\"map\":");
  json::append_string(out, s.map);
  out.append(",\"players\":");
  // Written as stored; nothing here compares it with the length of players_list.
  json::append_uint(out, s.players);
  out.append(",\"max_players\":");
  json::append_uint(out, s.max_players);
  out.append(",\"ping\":");
  json::append_uint(out, s.ping);
  out.append(",\"players_list\":[");
  for (size_t i = 0; i < s.players_list.size(); ++i) {
    if (i) out.push_back(',');
    json::append_string(out, s.players_list[i]);
  }
  out.append("]}");
}

// ---- reading from text

namespace {

// out changes only on success. A syntax error was recorded by read_value; a wrong kind is recorded
// by r.fail, which hands back the false to return.
bool read_text(Reader& r, std::string& out) {
  Value v;
  if (!r.read_value(v)) return false;
  if (v.kind != Kind::String) return r.fail(json::invalid_type(json::found_of(v), json::expected_string));
  out = std::move(v.str);
  return true;
}

bool read_opt_text(Reader& r, std::optional<std::string>& out) {
  Value v;
  if (!r.read_value(v)) return false;
  // An explicit null ends up the same as a field that is left out: no value.
  if (v.kind == Kind::Null) {
    out.reset();
    return true;
  }
  if (v.kind != Kind::String) return r.fail(json::invalid_type(json::found_of(v), json::expected_string));
  out = std::move(v.str);
  return true;
}

// An unsigned integer up to max; null gives none when nullable.
bool read_uint(Reader& r, uint64_t max, std::string_view type, bool nullable, std::optional<uint64_t>& out) {
  Value v;
  if (!r.read_value(v)) return false;
  switch (v.kind) {
    case Kind::Null:
      // For a field that must have a value, null leaves the switch and is reported as a wrong
      // type.
      if (!nullable) break;
      out.reset();
      return true;
    case Kind::Unsigned:
      // A port of 70000 is the right kind but exceeds 65535, so the message names the number
      // rather than its kind.
      if (v.u > max) return r.fail(json::invalid_integer(v.u, type));
      out = v.u;
      return true;
    // A negative number fits no unsigned type, so there is no range to test; it gets the integer
    // message as well.
    case Kind::Negative: return r.fail(json::invalid_integer(v.i, type));
    default: break;
  }
  return r.fail(json::invalid_type(json::found_of(v), type));
}

bool read_port(Reader& r, uint16_t& out) {
  std::optional<uint64_t> v;
  // With nullable false, success means that v holds a value, so it can be dereferenced below.
  if (!read_uint(r, 65535, json::u16_name, false, v)) return false;
  out = static_cast<uint16_t>(*v);
  return true;
}

bool read_count(Reader& r, std::optional<uint32_t>& out) {
  std::optional<uint64_t> v;
  // The limit is the largest 32-bit value, so the cast below loses nothing.
  if (!read_uint(r, 4294967295u, json::u32_name, true, v)) return false;
  if (v) out = static_cast<uint32_t>(*v);
  else out.reset();
  return true;
}

// The position here is the index used by read_field and seen, and the element order of the array
// form. Adding or moving a field means changing those, and the counts of 6, together.
constexpr std::string_view kFields[] = {"ip", "port", "name", "map", "players", "max_players"};

// index must be 0 to 5; the default branch serves 5.
bool read_field(Reader& r, int index, ServerConfig& c) {
  switch (index) {
    case 0: return read_text(r, c.ip);
    case 1: return read_port(r, c.port);
    case 2: return read_opt_text(r, c.name);
    case 3: return read_opt_text(r, c.map);
    case 4: return read_count(r, c.players);
    default: return read_count(r, c.max_players);
  }
}

bool read_object_form(Reader& r, ServerConfig& c) {
  // The caller has only peeked at the brace, so it is consumed here.
  r.advance();  // "{"
  bool seen[6] = {};
  std::string key;
  for (bool first = true;; first = false) {
    const Reader::Step step = r.next_member(first, key);
    if (step == Reader::Step::Error) return false;
    if (step == Reader::Step::End) break;
    int index = -1;
    // A key that matches none of the names leaves index at -1.
    for (int k = 0; k < 6; ++k)
      if (key == kFields[k]) index = k;
    // A known field given twice is refused before its second value is read. Unknown keys are not
    // tracked and may repeat.
    if (index >= 0 && seen[index]) return r.fail("duplicate field `" + key + "`");
    if (!r.colon()) return false;
    if (index < 0) {
      // The value of an unknown key must still be read past, or the next step would not stand at a
      // comma or brace.
      if (!r.skip_value()) return false;
      continue;
    }
    if (!read_field(r, index, c)) return false;
    seen[index] = true;
  }
  // Only ip and port are required, and ip is reported first if both are absent. The other four
  // stay without a value.
  if (!seen[0]) return r.fail("missing field `ip`");
  if (!seen[1]) return r.fail("missing field `port`");
  return true;
}

bool read_array_form(Reader& r, ServerConfig& c) {
  r.advance();  // "["
  for (int k = 0; k < 6; ++k) {
    const Reader::Step step = r.next_element(k == 0);
    if (step == Reader::Step::Error) return false;
    if (step == Reader::Step::End)
      return r.fail("invalid length " + std::to_string(k) + ", expected struct ServerConfig with 6 elements");
    if (!read_field(r, k, c)) return false;
  }
  const int n = r.peek();
  if (n == ']') {
    r.advance();
    return true;
  }
  if (n == ',') {
    r.advance();
    const int after = r.peek();
    // Also at the end of the text: the record is complete, only the comma is too much.
    if (after == ']') return r.fail_at_next("trailing comma");
    return r.fail_at_next("trailing characters");
  }
  if (n < 0) return r.fail_end("an array");
  return r.fail_at_next("trailing characters");
}

bool read_server_config(Reader& r, ServerConfig& c) {
  // Peeking leaves the bracket in place for the form reader to consume.
  const int n = r.peek();
  if (n == '{') return read_object_form(r, c);
  if (n == '[') return read_array_form(r, c);
  // The value is read so that the message can say what was found. If it is malformed, its own
  // syntax error is reported instead.
  Value v;
  if (!r.read_value(v)) return false;
  return r.fail(json::invalid_type(json::found_of(v), server_config_expected_text()));
}

}  // namespace

Result<ServerConfig> server_config_from_json(std::string_view text) {
  Reader r(text);
  ServerConfig c;
  if (!read_server_config(r, c)) return Result<ServerConfig>::fail(r.error());
  // A complete record followed by more text is still a failure.
  if (!r.at_end()) {
    r.fail_at_next("trailing characters");
    return Result<ServerConfig>::fail(r.error());
  }
  return c;
}

Result<std::vector<ServerConfig>> server_config_list_from_json(std::string_view text) {
  using R = Result<std::vector<ServerConfig>>;
  Reader r(text);
  if (r.peek() != '[') {
    Value v;
    // When read_value fails, the Reader already holds an error, so the type message is added only
    // for a well-formed value.
    if (r.read_value(v)) r.fail(json::invalid_type(json::found_of(v), json::expected_sequence));
    return R::fail(r.error());
  }
  r.advance();
  std::vector<ServerConfig> rows;
  for (bool first = true;; first = false) {
    const Reader::Step step = r.next_element(first);
    if (step == Reader::Step::Error) return R::fail(r.error());
    if (step == Reader::Step::End) break;
    // A fresh record for each row keeps optional values from carrying over to the next. One bad
    // row fails the whole list.
    ServerConfig c;
    if (!read_server_config(r, c)) return R::fail(r.error());
    rows.push_back(std::move(c));
  }
  if (!r.at_end()) {
    r.fail_at_next("trailing characters");
    return R::fail(r.error());
  }
  return rows;
}

// ---- reading from the page's parsed arguments

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Copies the text, so out does not depend on the parsed document. The unchecked access is valid
// because the type was tested just before; the other value_unsafe calls below rely on the same
// kind of test.
std::optional<std::string> string_of(const element& e, std::string& out) {
  if (e.type() != element_type::STRING) return json::invalid_type(json::found_of(e), json::expected_string);
  out.assign(e.get_string().value_unsafe());
  return std::nullopt;
}

// length_error(0, record, 1) ends in "with 1 element"; any other want gives "elements".
std::string length_error(size_t n, std::string_view record, int want) {
  std::string s = "invalid length " + std::to_string(n) + ", expected ";
  s.append(record).append(" with ").append(std::to_string(want)).append(want == 1 ? " element" : " elements");
  return s;
}

std::string too_long(size_t n) { return "invalid length " + std::to_string(n) + ", expected fewer elements in array"; }

}  // namespace

namespace {

// Like string_of but without a copy: out points into the parsed document and must not outlive it.
std::optional<std::string> view_of(const element& e, std::string_view& out) {
  if (e.type() != element_type::STRING) return json::invalid_type(json::found_of(e), json::expected_string);
  out = e.get_string().value_unsafe();
  return std::nullopt;
}

using PathView = Result<std::string_view>;

PathView path_view_from_object(const simdjson::dom::object& o) {
  // A parsed object keeps the last of repeated keys.
  std::optional<element> path;
  // The loop does not stop at the first match, so a later "path" replaces an earlier one.
  for (auto field : o)
    if (field.key == "path") path = field.value;
  if (!path) return PathView::fail("missing field `path`");
  std::string_view v;
  if (auto err = view_of(*path, v)) return PathView::fail(std::move(*err));
  return v;
}

PathView path_view_from_array(const simdjson::dom::array& a) {
  const size_t n = a.size();
  if (n == 0) return PathView::fail(length_error(0, file_path_check_expected_text(), 1));
  std::string_view v;
  // The type of the first element is checked before the surplus: [5,6] is reported for the number
  // 5, not for its length.
  if (auto err = view_of(a.at(0).value_unsafe(), v)) return PathView::fail(std::move(*err));
  if (n > 1) return PathView::fail(too_long(n));
  return v;
}

// Copies the path into the record, so the result can outlive the parsed document. An error passes
// through unchanged.
Result<FilePathCheck> owned(const PathView& v) {
  if (!v.ok()) return Result<FilePathCheck>::fail(v.error());
  return FilePathCheck{std::string(v.value())};
}

}  // namespace

Result<FilePathCheck> file_path_check_from_object(const simdjson::dom::object& o) {
  return owned(path_view_from_object(o));
}

Result<FilePathCheck> file_path_check_from_array(const simdjson::dom::array& a) {
  return owned(path_view_from_array(a));
}

Result<FileCheck> file_check_from_object(const simdjson::dom::object& o) {
  using R = Result<FileCheck>;
  std::optional<element> path, hash;
  for (auto field : o) {
    if (field.key == "path") path = field.value;
    else if (field.key == "hash") hash = field.value;
  }
  FileCheck f;
  // A null hash counts as absent. hash is checked before path, so when both are wrong the hash
  // error is the one reported.
  if (hash && hash->type() != element_type::NULL_VALUE) {
    std::string h;
    if (auto err = string_of(*hash, h)) return R::fail(std::move(*err));
    f.hash = std::move(h);
  }
  if (path) {
    if (auto err = string_of(*path, f.path)) return R::fail(std::move(*err));
  } else {
    return R::fail("missing field `path`");
  }
  return f;
}

Result<FileCheck> file_check_from_array(const simdjson::dom::array& a) {
  using R = Result<FileCheck>;
  const size_t n = a.size();
  if (n == 0) return R::fail(length_error(0, file_check_expected_text(), 2));
  FileCheck f;
  auto it = a.begin();
  if (auto err = string_of(*it, f.path)) return R::fail(std::move(*err));
  // The array form needs a place for the hash even when there is none: ["a"] fails and ["a",null]
  // succeeds. An object may simply omit it.
  if (n == 1) return R::fail(length_error(1, file_check_expected_text(), 2));
  ++it;
  const element hash = *it;
  if (hash.type() != element_type::NULL_VALUE) {
    std::string h;
    if (auto err = string_of(hash, h)) return R::fail(std::move(*err));
    f.hash = std::move(h);
  }
  // Checked last, so a wrong type in the first two elements is reported before the surplus.
  if (n > 2) return R::fail(too_long(n));
  return f;
}

Result<FileCheck> file_check_from_value(const element& e) {
  if (e.type() == element_type::OBJECT) return file_check_from_object(e.get_object().value_unsafe());
  if (e.type() == element_type::ARRAY) return file_check_from_array(e.get_array().value_unsafe());
  return Result<FileCheck>::fail(json::invalid_type(json::found_of(e), file_check_expected_text()));
}

Result<FilePathCheck> file_path_check_from_value(const element& e) { return owned(file_path_check_path_from_value(e)); }

namespace {

// The usual entry, an object with a string "path" or an array of one string, read without
// building a result; false for anything else.
bool plain_path(const element& e, std::string_view& out) {
  // false is not an error in itself: the caller then takes the slower path, which builds the
  // message. out is set only when true is returned.
  element v;
  if (e.type() == element_type::OBJECT) {
    bool found = false;
    const simdjson::dom::object o = e.get_object().value_unsafe();  // a copy: the result is a temporary
    for (auto field : o)
      if (field.key == "path") {
        // No early exit, so the last of repeated keys wins, as in path_view_from_object.
        v = field.value;
        found = true;
      }
    if (!found) return false;
  } else if (e.type() == element_type::ARRAY) {
    const auto a = e.get_array().value_unsafe();
    if (a.size() != 1) return false;
    v = a.at(0).value_unsafe();
  } else {
    return false;
  }
  if (v.type() != element_type::STRING) return false;
  out = v.get_string().value_unsafe();
  return true;
}

}  // namespace

std::optional<std::string> file_path_check_paths_from_list(const simdjson::dom::array& list,
                                                           std::vector<std::string_view>& out) {
  // Paths are appended to what out already holds, so its present size is part of the reservation.
  out.reserve(out.size() + list.size());
  for (element item : list) {
    std::string_view path;
    if (!plain_path(item, path)) {
      auto r = file_path_check_path_from_value(item);
      // Stops at the first bad entry; the paths before it remain in out.
      if (!r.ok()) return r.error();
      path = r.value();
    }
    // Only a view is stored, so the parsed document must stay alive as long as out is used.
    out.push_back(path);
  }
  return std::nullopt;
}

Result<std::string_view> file_path_check_path_from_value(const element& e) {
  if (e.type() == element_type::OBJECT) return path_view_from_object(e.get_object().value_unsafe());
  if (e.type() == element_type::ARRAY) return path_view_from_array(e.get_array().value_unsafe());
  return PathView::fail(json::invalid_type(json::found_of(e), file_path_check_expected_text()));
}

}  // namespace zarn
