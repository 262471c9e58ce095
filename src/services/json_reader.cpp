/*
 * Walks JSON text step by step while the caller keeps track of the structure. read_value() names
 * an array or object without consuming its bracket; the caller then calls advance() and loops over
 * next_element() or next_member(), with first set only on the opening call, reading one value per
 * Item. Members need colon() between key and value. All methods share one cursor with its line and
 * column. After a false or Step::Error the caller has to stop, as the read methods do not test for
 * an earlier failure.
 */
#include "services/json_reader.h"

#include <charconv>
#include <cstring>

#include "services/json_found.h"
#include "platform/utf8.h"

namespace zarn::json {

std::string found_of(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return found_null();
    case Value::Kind::Bool: return found_bool(v.boolean);
    case Value::Kind::Unsigned: return found_unsigned(v.u);
    case Value::Kind::Negative: return found_integer(v.i);
    case Value::Kind::Float: return found_float(v.d);
    case Value::Kind::String: return found_string(v.str);
    case Value::Kind::Array: return found_sequence();
    case Value::Kind::Object: return found_map();
  }
  return found_null();
}

namespace {
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
}  // namespace

// White space is consumed for good, so even a look ahead moves the line and column. A line feed
// sets the column back to 0, which makes the first byte of the next line column 1.
int Reader::peek() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++pos_;
  }
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

void Reader::advance() {
  if (pos_ >= text_.size()) return;
  if (text_[pos_] == '\n') {
    ++line_;
    column_ = 0;
    ++pos_;
  } else {
    take(1);
  }
}

// Stamps the position as it is now, so bytes meant to count must be consumed before the call. The
// constant false lets a caller report and leave in one statement.
bool Reader::fail(std::string message) {
  if (failed_) return false;  // the first error is the one that counts
  failed_ = true;
  error_ = std::move(message);
  error_.append(" at line ").append(std::to_string(line_)).append(" column ").append(std::to_string(column_));
  return false;
}

// In `[1 x`, peek() has moved past the blank to column 3 and consuming the x makes it 4. At the
// end of the text nothing is consumed and the column stays put.
bool Reader::fail_at_next(std::string message) {
  // A line feed that is itself the fault still counts on the line it ends.
  if (pos_ < text_.size()) take(1);
  return fail(std::move(message));
}

bool Reader::fail_end(std::string_view inside) {
  std::string m = "unexpected end of text";
  if (!inside.empty()) m.append(" in ").append(inside);
  return fail(std::move(m));
}

// The first byte alone decides the kind, which is set before the scalar is checked, so v is
// meaningful only when the result is true.
bool Reader::read_value(Value& v) {
  const int c = peek();
  switch (c) {
    case -1: return fail_end("a value");
    case '[': v.kind = Value::Kind::Array; return true;
    case '{': v.kind = Value::Kind::Object; return true;
    case '"': v.kind = Value::Kind::String; return read_string(v.str);
    case 'n': v.kind = Value::Kind::Null; return read_literal("null");
    case 't': v.kind = Value::Kind::Bool; v.boolean = true; return read_literal("true");
    case 'f': v.kind = Value::Kind::Bool; v.boolean = false; return read_literal("false");
    default:
      if (c == '-' || is_digit(c)) return read_number(v);
      return fail_at_next("expected a value");
  }
}

// Stops at the first byte that differs: `nulx` fails at column 4. What follows the word is not
// looked at, so `nullx` succeeds here and the x is left for the next call.
bool Reader::read_literal(std::string_view word) {
  for (char want : word) {
    if (pos_ >= text_.size()) return fail_end("a value");
    if (text_[pos_] != want) return fail_at_next("expected a value");
    take(1);
  }
  return true;
}

bool Reader::read_hex4(unsigned& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) return fail_end("a string");
    const char c = text_[pos_];
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return fail_at_next("invalid \\u escape in a string");
    take(1);
    out = out * 16 + d;
  }
  return true;
}

bool Reader::read_string(std::string& out) {
  out.clear();
  take(1);  // the opening quote
  for (;;) {
    // Plain ASCII is copied in one run. The run stops before control characters, so it holds no
    // line feed and take() keeps the column right.
    size_t run = pos_;
    while (run < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(text_.data() + pos_, run - pos_);
    take(run - pos_);
    if (pos_ >= text_.size()) return fail_end("a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      take(1);
      return true;
    }
    if (c < 0x20) return fail_at_next("control character in a string");
    if (c >= 0x80) {
      const int len = plat::utf8::step(text_, pos_);
      if (len < 0) return fail_at_next("invalid UTF-8 in a string");
      out.append(text_.data() + pos_, static_cast<size_t>(len));
      take(static_cast<size_t>(len));
      continue;
    }
    take(1);  // the backslash
    if (pos_ >= text_.size()) return fail_end("a string");
    const char e = text_[pos_];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        take(1);
        unsigned cp;
        if (!read_hex4(cp)) return false;
        // A low half is valid only after a high one. Using fail() and not fail_at_next() leaves
        // the column on the last hex digit, which is already consumed.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone surrogate in a \\u escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") return fail("lone surrogate in a \\u escape");
          take(2);
          unsigned lo;
          if (!read_hex4(lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone surrogate in a \\u escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        plat::utf8::append(out, cp);
        // read_hex4() has already consumed the last digit, so the take(1) after the switch must be
        // skipped or it would swallow the next byte.
        continue;
      }
      default: return fail_at_next("invalid escape in a string");
    }
    take(1);
  }
}

namespace {
// Whether a decimal number that does not fit a double is too large (else too small).
bool too_large(std::string_view tok) {
  // mag is the power of ten that writes the value as 0.d times 10^mag with a nonzero first digit:
  // 123 gives 3, 0.001 gives -2. Adding the exponent tells which end of the double range was
  // missed: 1e400 gives 401, too large; 1e-400 gives -399, too small.
  size_t k = tok[0] == '-' ? 1 : 0;
  long long mag = 0;
  bool nonzero = false;
  while (k < tok.size() && is_digit(tok[k])) {
    if (tok[k] != '0' || nonzero) {
      nonzero = true;
      ++mag;
    }
    ++k;
  }
  if (k < tok.size() && tok[k] == '.') {
    ++k;
    while (k < tok.size() && is_digit(tok[k])) {
      if (!nonzero && tok[k] == '0') --mag;
      else nonzero = true;
      ++k;
    }
  }
  long long exp = 0;
  if (k < tok.size() && (tok[k] == 'e' || tok[k] == 'E')) {
    ++k;
    bool neg = false;
    if (tok[k] == '+' || tok[k] == '-') neg = tok[k++] == '-';
    while (k < tok.size()) {
      // Once exp reaches a billion, further digits are ignored, so a long exponent cannot overflow
      // it.
      if (exp < 1000000000) exp = exp * 10 + (tok[k] - '0');
      ++k;
    }
    if (neg) exp = -exp;
  }
  return mag + exp > 0;
}
}  // namespace

bool Reader::read_number(Value& v) {
  const size_t start = pos_;
  // Unlike peek(), this does not skip white space, so a blank ends the number and `- 1` is
  // invalid.
  auto cur = [&]() -> int { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; };
  auto digits = [&] {
    while (is_digit(cur())) take(1);
  };
  bool integral = true;
  if (cur() == '-') take(1);
  if (cur() < 0) return fail_end("a number");
  if (cur() == '0') {
    take(1);
    if (is_digit(cur())) return fail_at_next("invalid number");
  } else if (is_digit(cur())) {
    digits();
  } else {
    return fail_at_next("invalid number");
  }
  if (cur() == '.') {
    integral = false;
    take(1);
    if (cur() < 0) return fail_end("a number");
    if (!is_digit(cur())) return fail_at_next("invalid number");
    digits();
  }
  if (cur() == 'e' || cur() == 'E') {
    integral = false;
    take(1);
    if (cur() == '+' || cur() == '-') take(1);
    if (cur() < 0) return fail_end("a number");
    if (!is_digit(cur())) return fail_at_next("invalid number");
    digits();
  }
  // The token has passed the JSON grammar, so the integer conversions below can fail only on
  // range. 18446744073709551616, one past the largest uint64_t, falls through to the double.
  const std::string_view tok = text_.substr(start, pos_ - start);
  const char* b = tok.data();
  const char* e = tok.data() + tok.size();
  if (integral) {
    if (tok[0] == '-') {
      int64_t i;
      auto r = std::from_chars(b, e, i);
      if (r.ec == std::errc{}) {
        if (i == 0) {  // "-0" is the integer 0
          v.kind = Value::Kind::Unsigned;
          v.u = 0;
        } else {
          v.kind = Value::Kind::Negative;
          v.i = i;
        }
        return true;
      }
    } else {
      uint64_t u;
      auto r = std::from_chars(b, e, u);
      if (r.ec == std::errc{}) {
        v.kind = Value::Kind::Unsigned;
        v.u = u;
        return true;
      }
    }
    // Past 64 bits: read as a floating-point number.
  }
  double d = 0;
  auto r = std::from_chars(b, e, d);
  if (r.ec == std::errc::result_out_of_range) {
    if (too_large(tok)) return fail("number out of range");
    // A value too small for a double becomes zero but keeps its sign: `-1e-400` gives -0.0.
    d = tok[0] == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc{} || r.ptr != e) {
    return fail("invalid number");
  }
  v.kind = Value::Kind::Float;
  v.d = d;
  return true;
}

// With first set, any byte but `]` counts as an Item, so the stray comma in `[,` is left for
// read_value() to reject.
Reader::Step Reader::next_element(bool first) {
  const int c = peek();
  if (c == ']') {
    advance();
    return Step::End;
  }
  if (first) return c < 0 ? (fail_end("an array"), Step::Error) : Step::Item;
  if (c == ',') {
    advance();
    const int n = peek();
    if (n == ']') return fail_at_next("trailing comma"), Step::Error;
    if (n < 0) return fail_end("an array"), Step::Error;
    return Step::Item;
  }
  if (c < 0) return fail_end("an array"), Step::Error;
  return fail_at_next("expected `,` or `]`"), Step::Error;
}

// The key is overwritten at each Item, so a caller that needs it longer has to copy it before the
// next call.
Reader::Step Reader::next_member(bool first, std::string& key) {
  int c = peek();
  if (c == '}') {
    advance();
    return Step::End;
  }
  if (!first) {
    if (c < 0) return fail_end("an object"), Step::Error;
    if (c != ',') return fail_at_next("expected `,` or `}`"), Step::Error;
    advance();
    c = peek();
    if (c == '}') return fail_at_next("trailing comma"), Step::Error;
  }
  if (c < 0) return fail_end("an object"), Step::Error;
  if (c != '"') return fail_at_next("expected a string key"), Step::Error;
  if (!read_string(key)) return Step::Error;
  return Step::Item;
}

bool Reader::colon() {
  const int c = peek();
  if (c < 0) return fail_end("an object");
  if (c != ':') return fail_at_next("expected `:`");
  advance();
  return true;
}

// Each nested container takes one level of recursion, so max_depth also bounds the stack. The
// outermost value has depth 0: 128 nested containers pass, and the opening bracket of the 129th is
// reported as the error.
bool Reader::skip_value(int depth) {
  Value v;
  if (!read_value(v)) return false;
  if (v.kind != Value::Kind::Array && v.kind != Value::Kind::Object) return true;
  if (depth >= max_depth) return fail_at_next("nesting too deep");
  advance();
  if (v.kind == Value::Kind::Array) {
    for (bool first = true;; first = false) {
      const Step s = next_element(first);
      if (s == Step::End) return true;
      if (s == Step::Error || !skip_value(depth + 1)) return false;
    }
  }
  std::string key;
  for (bool first = true;; first = false) {
    const Step s = next_member(first, key);
    if (s == Step::End) return true;
    if (s == Step::Error || !colon() || !skip_value(depth + 1)) return false;
  }
}

}  // namespace zarn::json
