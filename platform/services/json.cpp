#include "platform/services/json.h"

namespace plat::services::json {
namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 2 < bytes.size(); i += 3) {
    // Packs three bytes into 24 bits and cuts them into four 6-bit indexes: "Man" gives "TWFu".
    const uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
  }
  if (bytes.size() - i == 1) {
    // Eight bits fill two characters, the second padded with zero bits: "M" gives "TQ==".
    const uint32_t v = at(i) << 16;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], '='};
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Padding is all or nothing: "=" only to fill the last group of four, and the bits that
  // the last character carries beyond the data must be zero.
  const size_t data = text.find('=') == std::string_view::npos ? text.size() : text.find('=');
  const size_t pad = text.size() - data;
  if (data % 4 == 1) return std::nullopt;
  if (pad != 0 && (pad > 2 || text.size() % 4 != 0)) return std::nullopt;
  std::string out;
  out.reserve(data * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text.substr(0, data)) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else return std::nullopt;
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  for (size_t i = data; i < text.size(); ++i)
    if (text[i] != '=') return std::nullopt;
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

Args::Args(const Payload& payload) {
  if (payload.is_bytes) return;
  simdjson::dom::element root;
  // The object points into memory owned by parser_, so elements from get() must not outlive this
  // Args.
  if (parser_.parse(payload.json).get(root)) return;
  valid_ = !root.get_object().get(obj_);
}

std::optional<simdjson::dom::element> Args::get(std::string_view key) {
  if (!valid_) return std::nullopt;
  simdjson::dom::element e;
  if (obj_.at_key(key).get(e) || e.is_null()) return std::nullopt;
  return e;
}

void Args::bad(std::string_view key, std::string_view what) {
  // Later problems are ignored, so the message names the first.
  if (bad_key_.empty()) {
    bad_key_ = key;
    bad_what_ = what;
  }
}

void Args::require(std::string_view key) {
  if (!get(key)) bad(key, "missing required key");
}

std::optional<std::string> Args::str(std::string_view key) {
  auto e = get(key);
  if (!e) return std::nullopt;
  std::string_view v;
  if (e->get_string().get(v)) {
    bad(key, "expected a string");
    return std::nullopt;
  }
  return std::string(v);
}

std::optional<uint64_t> Args::u64(std::string_view key) {
  auto e = get(key);
  if (!e) return std::nullopt;
  uint64_t v;
  // Negative numbers and fractions fail here too, not only other types.
  if (e->get_uint64().get(v)) {
    bad(key, "expected an unsigned integer");
    return std::nullopt;
  }
  return v;
}

std::optional<bool> Args::boolean(std::string_view key) {
  auto e = get(key);
  if (!e) return std::nullopt;
  bool v;
  if (e->get_bool().get(v)) {
    bad(key, "expected a boolean");
    return std::nullopt;
  }
  return v;
}

std::optional<std::vector<std::string>> Args::strings(std::string_view key) {
  auto e = get(key);
  if (!e) return std::nullopt;
  simdjson::dom::array arr;
  if (e->get_array().get(arr)) {
    bad(key, "expected a list of strings");
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (auto item : arr) {
    std::string_view v;
    // One wrong item rejects the whole list.
    if (item.get_string().get(v)) {
      bad(key, "expected a list of strings");
      return std::nullopt;
    }
    out.emplace_back(v);
  }
  return out;
}

std::optional<std::string> Args::error(std::string_view command) const {
  // Tested first, because require also records a missing key when the payload itself is unusable.
  if (!valid_) return "invalid args for command `" + std::string(command) + "`: expected a JSON object";
  if (bad_key_.empty()) return std::nullopt;
  return "invalid args `" + bad_key_ + "` for command `" + std::string(command) + "`: " + bad_what_;
}

}  // namespace plat::services::json
