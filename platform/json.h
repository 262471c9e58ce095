#pragma once
// JSON string literals, for answers and rejections that cross the bridge.
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// JSON string literal of a text: controls escaped, UTF-8 passed through, and bytes that are
// not UTF-8 become U+FFFD so that the text stays valid JSON.
std::string json_quote(std::string_view text);
// The text of a JSON string literal; nothing when it is not one.
std::optional<std::string> json_unquote(std::string_view literal);

}  // namespace plat
