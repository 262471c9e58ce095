// The page's call message and the JSON quoting that crosses the bridge, against simdjson's
// reading of the same literals and a plain split of the message's lines:
// - a message is read as its name (a JSON string literal), its token line and its body;
// - bytes travel as a binary string and come back unchanged;
// - json_quote writes JSON that simdjson reads back as the text (valid UTF-8 kept, anything
//   else replaced), and json_unquote reads it as simdjson does.
#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/bridge.h"
#include "platform/json.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// simdjson's reading of a lone JSON string literal (no white space around it).
std::optional<std::string> simdjson_string(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  static simdjson::dom::parser parser;
  simdjson::dom::element e;
  if (parser.parse(literal.data(), literal.size()).get(e)) return std::nullopt;
  std::string_view s;
  if (e.get_string().get(s)) return std::nullopt;
  return std::string(s);
}

bool has_surrogate_escape(std::string_view literal) {
  for (size_t i = 0; i + 5 < literal.size(); ++i) {
    if (literal[i] != '\\') continue;
    if (literal[i + 1] == 'u' && (literal[i + 2] == 'd' || literal[i + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(literal[i + 3]) != std::string_view::npos)
      return true;
    ++i;  // skip the escaped character
  }
  return false;
}

// json_unquote reads what simdjson reads; it may also take what simdjson refuses only for
// bytes that are not UTF-8 or for a surrogate escape, which it turns into U+FFFD.
void check_unquote(std::string_view literal) {
  const auto ours = plat::json_unquote(literal);
  const auto theirs = simdjson_string(literal);
  if (theirs) {
    check(ours == theirs);
  } else if (ours) {
    check(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"');
    check(!simdjson::validate_utf8(literal.data(), literal.size()) || has_surrogate_escape(literal));
  }
}

void check_quote(std::string_view text) {
  const std::string literal = plat::json_quote(text);
  const auto theirs = simdjson_string(literal);
  check(theirs.has_value());
  check(plat::json_unquote(literal) == theirs);
  if (simdjson::validate_utf8(text.data(), text.size())) check(*theirs == text);
  else check(simdjson::validate_utf8(theirs->data(), theirs->size()) && theirs->size() > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The message as it came: split by hand and compared field by field.
  const auto msg = plat::parse_call_message(text);
  std::string_view rest = text;
  const bool bytes = rest.starts_with('#');
  if (bytes) rest.remove_prefix(1);
  const size_t nl = rest.find('\n');
  if (nl != std::string_view::npos) check_unquote(rest.substr(0, nl));
  if (msg) {
    check(nl != std::string_view::npos);
    check(plat::json_unquote(rest.substr(0, nl)) == msg->command);
    std::string_view after = rest.substr(nl + 1);
    const size_t second = after.find('\n');
    const std::string_view token = second == std::string_view::npos ? std::string_view() : after.substr(0, second);
    const std::string_view body = second == std::string_view::npos ? after : after.substr(second + 1);
    check(msg->token == token);
    check(msg->payload.is_bytes == bytes);
    if (bytes) check(plat::bytes_to_binary_string(msg->payload.bytes) == body);
    else check(msg->payload.json == body);
  } else if (nl != std::string_view::npos && plat::json_unquote(rest.substr(0, nl))) {
    // Only a bytes body that is not a binary string makes a readable name fail.
    check(bytes);
  }

  // The input as a name, a token line and a byte body, written as the page writes them.
  check_quote(text);
  const size_t cut = text.find('\n');
  const std::string_view name = text.substr(0, cut == std::string_view::npos ? text.size() : cut);
  const std::string_view tail = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  const std::vector<uint8_t> raw(tail.begin(), tail.end());
  const std::string token(name.substr(0, 16));
  const auto back = plat::parse_call_message("#" + plat::json_quote(name) + "\n" + token + "\n" +
                                             plat::bytes_to_binary_string(raw));
  check(back.has_value());
  check(back->command == plat::json_unquote(plat::json_quote(name)));
  if (simdjson::validate_utf8(name.data(), name.size())) check(back->command == name);
  check(back->token == token);
  check(back->payload.is_bytes && back->payload.bytes == raw);
  return 0;
}
