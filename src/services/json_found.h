#pragma once
// The texts by which read errors name an offending value ("<found>") and what was wanted.
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::json {

// Short names of the integer types in "expected" texts.
inline constexpr std::string_view u16_name = "u16";
inline constexpr std::string_view u32_name = "u32";
inline constexpr std::string_view expected_string = "a string";
inline constexpr std::string_view expected_sequence = "a sequence";

std::string found_null();
std::string found_bool(bool v);
std::string found_integer(int64_t v);
std::string found_unsigned(uint64_t v);
std::string found_float(double v);
std::string found_string(std::string_view v);
std::string found_sequence();
std::string found_map();

// <found> of a value of a parsed argument object.
std::string found_of(simdjson::dom::element v);

// "invalid type: <found>, expected <expected>"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: integer `<n>`, expected <type>"
std::string invalid_integer(int64_t v, std::string_view type);
std::string invalid_integer(uint64_t v, std::string_view type);

}  // namespace zarn::json
