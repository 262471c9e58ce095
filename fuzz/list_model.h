/*
 * Turns a text into an expected outcome and compares a reader's result with it, so that a
 * disagreement ends the fuzz run. expect() parses the text and hands each record to record(),
 * which passes the members it knows to field(), and field() converts them through text() and
 * integer(). These helpers return an error text, or nothing on success, and the first error goes
 * straight up to expect() as the whole verdict. check() then aborts on a mismatch, except under an
 * Unknown verdict, which accepts any outcome. No state is kept between calls.
 */
#pragma once
// A reference reading of server-list texts for the fuzz targets: simdjson parses the text,
// and the record rules are applied to its tree, independently of the launcher's own reader.
#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "services/json_write.h"
#include "services/records.h"

namespace zarn::fuzz {

using simdjson::dom::element;
using simdjson::dom::element_type;

// What the reference expects of a text: rows, a record error (without its position), any
// error (the text is not JSON), or nothing known (numbers or nesting where the two readers
// may rightly differ).
struct Expected {
  // Unknown is the default, so expect() can return early without setting anything and check() then
  // accepts any outcome.
  enum class Kind { Rows, RecordError, AnyError, Unknown } kind = Kind::Unknown;
  // Only meaningful under Rows. A list that fails at a later item leaves its earlier rows here,
  // and check() does not read them then.
  std::vector<ServerConfig> rows;
  std::string error;
};

// Copies: iterating value_unsafe() of a temporary result would read a dead object.
inline simdjson::dom::object object_of(const element& e) { return e.get_object().value_unsafe(); }
inline simdjson::dom::array array_of(const element& e) { return e.get_array().value_unsafe(); }

// Names the value as it appears in an error text, so the wording, backquotes included, must match
// the launcher's reader byte for byte.
inline std::string found(const element& e) {
  switch (e.type()) {
    case element_type::NULL_VALUE: return "null";
    case element_type::BOOL: return e.get_bool().value_unsafe() ? "boolean `true`" : "boolean `false`";
    case element_type::INT64: return "integer `" + std::to_string(e.get_int64().value_unsafe()) + "`";
    case element_type::UINT64: return "integer `" + std::to_string(e.get_uint64().value_unsafe()) + "`";
    case element_type::DOUBLE: return "floating point `" + json::shortest_double(e.get_double().value_unsafe()) + "`";
    case element_type::STRING: return "string " + json::quoted(e.get_string().value_unsafe());
    case element_type::ARRAY: return "sequence";
    case element_type::OBJECT: return "map";
  }
  std::abort();
}

// For example, `true` given as the port yields "invalid type: boolean `true`, expected u16".
inline std::string wrong_type(const element& e, std::string_view want) {
  return "invalid type: " + found(e) + ", expected " + std::string(want);
}

// An unsigned integer up to max; none for null when nullable. Error text otherwise.
inline std::optional<std::string> integer(const element& e, uint64_t max, std::string_view type, bool nullable,
                                          std::optional<uint64_t>& out) {
  out.reset();
  if (e.type() == element_type::NULL_VALUE && nullable) return std::nullopt;
  uint64_t v;
  // simdjson reports an integer as INT64 when it fits and as UINT64 only above that range, so
  // small positive numbers arrive here. A number such as 1.0 is a DOUBLE and ends as a wrong type,
  // even though its value is whole.
  if (e.type() == element_type::INT64) {
    const int64_t i = e.get_int64().value_unsafe();
    if (i < 0) return "invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(type);
    v = static_cast<uint64_t>(i);
  } else if (e.type() == element_type::UINT64) {
    v = e.get_uint64().value_unsafe();
  } else {
    return wrong_type(e, type);
  }
  // A wrong range is a different error from a wrong type: 65536 as a port gives "invalid value:
  // integer `65536`, expected u16".
  if (v > max) return "invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(type);
  out = v;
  return std::nullopt;
}

// Null leaves out empty and is no error when nullable; otherwise it is reported as a wrong type.
// An empty string is a value, not none.
inline std::optional<std::string> text(const element& e, bool nullable, std::optional<std::string>& out) {
  out.reset();
  if (e.type() == element_type::NULL_VALUE && nullable) return std::nullopt;
  if (e.type() != element_type::STRING) return wrong_type(e, "a string");
  out = std::string(e.get_string().value_unsafe());
  return std::nullopt;
}

// The index is the position in record()'s names array, which is also the element order of a record
// written as an array. The two must change together.
inline std::optional<std::string> field(int index, const element& e, ServerConfig& c) {
  std::optional<std::string> s;
  std::optional<uint64_t> n;
  std::optional<std::string> err;
  switch (index) {
    case 0:
      if ((err = text(e, false, s))) return err;
      c.ip = *s;
      return std::nullopt;
    case 1:
      if ((err = integer(e, 65535, "u16", false, n))) return err;
      c.port = static_cast<uint16_t>(*n);
      return std::nullopt;
    case 2: err = text(e, true, c.name); return err;
    case 3: err = text(e, true, c.map); return err;
    // Indexes 4 and 5 share this branch: both are nullable 32-bit counts and differ only in the
    // member they fill.
    default:
      if ((err = integer(e, UINT32_MAX, "u32", true, n))) return err;
      (index == 4 ? c.players : c.max_players) = n ? std::optional<uint32_t>(static_cast<uint32_t>(*n)) : std::nullopt;
      return std::nullopt;
  }
}

// Checks run in text order and stop at the first error, because the reader reports just one. A
// record may be an object or an array of exactly six elements.
inline std::optional<std::string> record(const element& e, ServerConfig& c) {
  static constexpr std::string_view names[] = {"ip", "port", "name", "map", "players", "max_players"};
  if (e.type() == element_type::OBJECT) {
    bool seen[6] = {};
    for (auto member : object_of(e)) {
      int index = -1;
      for (int k = 0; k < 6; ++k)
        if (member.key == names[k]) index = k;
      if (index < 0) continue;
      // Tested before the value is read, so {"ip":"a","ip":5} reports the duplicate field and not
      // the wrong type of 5.
      if (seen[index]) return "duplicate field `" + std::string(names[index]) + "`";
      seen[index] = true;
      if (auto err = field(index, member.value, c)) return err;
    }
    // Absent members are looked for only after the whole object has been read, so an error in any
    // known member wins. The other four fields may be absent and stay none.
    if (!seen[0]) return "missing field `ip`";
    if (!seen[1]) return "missing field `port`";
    return std::nullopt;
  }
  if (e.type() == element_type::ARRAY) {
    int k = 0;
    for (element v : array_of(e)) {
      // A seventh element fails before its value is looked at, whatever its type.
      if (k == 6) return "trailing characters";
      if (auto err = field(k, v, c)) return err;
      ++k;
    }
    // Optional fields cannot be left out in array form, they must be null: ["a",1] gives "invalid
    // length 2".
    if (k < 6) return "invalid length " + std::to_string(k) + ", expected struct ServerConfig with 6 elements";
    return std::nullopt;
  }
  return wrong_type(e, "struct ServerConfig");
}

// Counts nested containers: a scalar is 0, an empty array 1, and [{"x":[]}] is 3.
inline size_t depth_of(const element& e) {
  size_t d = 0;
  if (e.type() == element_type::ARRAY)
    for (element v : array_of(e)) d = std::max(d, depth_of(v));
  else if (e.type() == element_type::OBJECT)
    for (auto m : object_of(e)) d = std::max(d, depth_of(m.value));
  else
    return 0;
  return d + 1;
}

// The text as one record (list false) or as a list of records (list true).
inline Expected expect(std::string_view input, bool list) {
  Expected x;
  // The parser owns the tree that root and its elements point into, so it must live until the end
  // of the function. The rows outlive it because text() copies each string.
  simdjson::dom::parser parser;
  element root;
  const auto err = parser.parse(input.data(), input.size()).get(root);
  if (err == simdjson::NUMBER_ERROR || err == simdjson::DEPTH_ERROR) return x;
  if (err) {
    x.kind = Expected::Kind::AnyError;
    return x;
  }
  // The launcher's reader skips unknown members to a depth of its own.
  if (depth_of(root) > 100) return x;
  const auto fail = [&](std::string e) {
    x.kind = Expected::Kind::RecordError;
    x.error = std::move(e);
    return x;
  };
  if (!list) {
    ServerConfig c;
    if (auto e = record(root, c)) return fail(*e);
    x.kind = Expected::Kind::Rows;
    x.rows.push_back(std::move(c));
    return x;
  }
  if (root.type() != element_type::ARRAY) return fail(wrong_type(root, "a sequence"));
  for (element item : array_of(root)) {
    ServerConfig c;
    if (auto e = record(item, c)) return fail(*e);
    x.rows.push_back(std::move(c));
  }
  // Set only once every item has been read. An empty array gets here too and expects zero rows.
  x.kind = Expected::Kind::Rows;
  return x;
}

// Aborts unless the launcher's outcome (ok with rows, or an error text) is the expected one.
inline void check(const Expected& x, bool ok, const std::string& error, const std::vector<ServerConfig>& rows) {
  switch (x.kind) {
    case Expected::Kind::Unknown: return;
    case Expected::Kind::AnyError:
      if (ok) std::abort();
      return;
    case Expected::Kind::RecordError:
      if (ok || !error.starts_with(x.error + " at line ")) std::abort();
      return;
    case Expected::Kind::Rows:
      if (!ok || rows != x.rows) std::abort();
      return;
  }
}

// Reduces both result types to one comparison: a single record becomes a list of one row. value()
// is read only on success and error() only on failure.
template <class T>
void check(const Expected& x, const Result<T>& got) {
  if constexpr (std::is_same_v<T, ServerConfig>)
    check(x, got.ok(), got.ok() ? std::string() : got.error(),
          got.ok() ? std::vector<ServerConfig>{got.value()} : std::vector<ServerConfig>{});
  else
    check(x, got.ok(), got.ok() ? std::string() : got.error(), got.ok() ? got.value() : std::vector<ServerConfig>{});
}

}  // namespace zarn::fuzz
