#pragma once
// A small strict pull reader over JSON text that knows where it stopped, for the record
// readers whose errors carry " at line <l> column <c>".
//
// Position: lines count from 1; the column is the number of bytes consumed on the current
// line, so the 1-based column of the last byte consumed (0 when none). Scalars are
// consumed whole before they are looked at; "[" and "{" are only peeked at by
// read_value(). Syntax errors consume the offending byte first, so they point at it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::json {

struct Value {
  enum class Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t u = 0;  // Unsigned
  int64_t i = 0;   // Negative
  double d = 0;    // Float: a fraction or an exponent, or an integer past 64 bits
  std::string str;
};

std::string found_of(const Value& v);

class Reader {
 public:
  enum class Step { Item, End, Error };
  static constexpr int max_depth = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  // Skips white space; the next byte without consuming it, or -1 at the end of the text.
  int peek();
  // Consumes the byte that peek() gave.
  void advance();
  // True when only white space is left.
  bool at_end() { return peek() < 0; }

  // Reads the next value: a scalar is consumed, for "[" and "{" only the kind is set.
  bool read_value(Value& v);
  // Skips one whole value, which must be well-formed.
  bool skip_value() { return skip_value(0); }

  // After "[": Item when a value follows (not yet read), End after the closing "]".
  Step next_element(bool first);
  // After "{": Item with the key read up to its closing quote (the ":" is left for
  // colon()), End after the closing "}".
  Step next_member(bool first, std::string& key);
  bool colon();

  // Fails where reading stands.
  bool fail(std::string message);
  // Fails at the next byte, consuming it so that the column points at it.
  bool fail_at_next(std::string message);
  bool fail_end(std::string_view inside);

  bool failed() const { return failed_; }
  // The message followed by " at line <l> column <c>".
  const std::string& error() const { return error_; }
  size_t line() const { return line_; }
  size_t column() const { return column_; }

 private:
  bool read_string(std::string& out);
  bool read_number(Value& v);
  bool read_literal(std::string_view word);
  bool read_hex4(unsigned& out);
  bool skip_value(int depth);
  void take(size_t n) {  // n bytes without a line feed
    pos_ += n;
    column_ += n;
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t column_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace zarn::json
