#pragma once
// Compact JSON output: no spaces, no line breaks.
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::json {

// Appends s as a JSON string. Quotes, backslashes and control characters are escaped;
// everything else is copied as UTF-8. Bytes that are not valid UTF-8 become U+FFFD so
// that the answer stays valid JSON.
void append_string(std::string& out, std::string_view s);
std::string quoted(std::string_view s);

void append_uint(std::string& out, uint64_t v);
void append_int(std::string& out, int64_t v);
inline void append_bool(std::string& out, bool v) { out.append(v ? "true" : "false"); }
inline void append_null(std::string& out) { out.append("null"); }

// Shortest decimal form that reads back as the same double, without exponent, and with
// ".0" on a whole number: 27910.5, 100.0, -0.0.
std::string shortest_double(double v);

}  // namespace zarn::json
