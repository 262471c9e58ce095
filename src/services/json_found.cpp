/*
 * Builds the pieces of read-error texts: the found_ functions word a value by its type, found_of()
 * picks the right one for a parsed simdjson element, and the invalid_ functions set such wording,
 * or a bare integer, beside what was expected.
 */
#include "services/json_found.h"

#include "services/json_write.h"

namespace zarn::json {

std::string found_null() { return "null"; }
std::string found_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }

std::string found_integer(int64_t v) {
  std::string s = "integer `";
  append_int(s, v);
  s.push_back('`');
  return s;
}

std::string found_unsigned(uint64_t v) {
  std::string s = "integer `";
  append_uint(s, v);
  s.push_back('`');
  return s;
}

std::string found_float(double v) { return "floating point `" + shortest_double(v) + "`"; }

std::string found_string(std::string_view v) {
  std::string s = "string ";
  append_string(s, v);
  return s;
}

std::string found_sequence() { return "sequence"; }
std::string found_map() { return "map"; }

std::string found_of(simdjson::dom::element v) {
  using T = simdjson::dom::element_type;
  switch (v.type()) {
    case T::ARRAY: return found_sequence();
    case T::OBJECT: return found_map();
    // value_unsafe() skips the error check, which holds only because each getter here matches the
    // type its case has tested.
    case T::INT64: return found_integer(v.get_int64().value_unsafe());
    case T::UINT64: return found_unsigned(v.get_uint64().value_unsafe());
    case T::DOUBLE: return found_float(v.get_double().value_unsafe());
    case T::STRING: return found_string(v.get_string().value_unsafe());
    case T::BOOL: return found_bool(v.get_bool().value_unsafe());
    case T::NULL_VALUE: return found_null();
  }
  return found_null();
}

// The first argument arrives already worded, so found_bool(true) with expected_string gives:
// invalid type: boolean `true`, expected a string.
std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}

std::string invalid_integer(int64_t v, std::string_view type) {
  std::string s = "invalid value: integer `";
  append_int(s, v);
  s.append("`, expected ").append(type);
  return s;
}

// Keeps values past the largest int64_t exact, such as 18446744073709551615. A plain int argument
// converts equally well to both overloads, so the call is ambiguous without a cast.
std::string invalid_integer(uint64_t v, std::string_view type) {
  std::string s = "invalid value: integer `";
  append_uint(s, v);
  s.append("`, expected ").append(type);
  return s;
}

}  // namespace zarn::json
