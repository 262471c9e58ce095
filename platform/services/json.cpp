#include "platform/services/json.h"

namespace plat::services::json {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const size_t left = s.size() - i;
  const unsigned char b0 = b(0);
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < left && b(k) >= lo && b(k) <= hi;
  };
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    if (size_t n = utf8_len(s, i)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out.push_back('"');
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
  }
  if (bytes.size() - i == 1) {
    const uint32_t v = at(i) << 16;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], '='};
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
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
  return out;
}

Args::Args(const Payload& payload) {
  if (payload.is_bytes) return;
  simdjson::dom::element root;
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
    if (item.get_string().get(v)) {
      bad(key, "expected a list of strings");
      return std::nullopt;
    }
    out.emplace_back(v);
  }
  return out;
}

std::optional<std::string> Args::error(std::string_view command) const {
  if (!valid_) return "invalid args for command `" + std::string(command) + "`: expected a JSON object";
  if (bad_key_.empty()) return std::nullopt;
  return "invalid args `" + bad_key_ + "` for command `" + std::string(command) + "`: " + bad_what_;
}

}  // namespace plat::services::json
