#pragma once
// What the shared text work of the HTTP client and its per-OS transfer give each other.
#include <optional>
#include <string>
#include <string_view>

namespace zarn::http::detail {

std::string lower_ascii(std::string_view s);
// Space and tab at the start; space, tab, CR and LF at the end.
std::string_view trim(std::string_view s);

// Bytes in a charset the system can convert (a lower-case label), to UTF-8; nothing when
// the system does not know the label.
std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset);

}  // namespace zarn::http::detail
