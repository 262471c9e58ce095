#pragma once
// What the shared text work of the HTTP client and its per-OS transfer give each other.
#include <optional>
#include <string>
#include <string_view>

#include "services/result.h"

namespace zarn::http::detail {

std::string lower_ascii(std::string_view s);
// Space and tab at the start; space, tab, CR and LF at the end.
std::string_view trim(std::string_view s);

// Bytes in a charset the system can convert (a lower-case label), to UTF-8; nothing when
// the system does not know the label.
std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset);

// The address in the normal form that goes on the wire, read as a browser reads it; or the
// builder error for one that cannot be read or is not http(s).
Result<std::string> wire_address(const std::string& url);

}  // namespace zarn::http::detail
