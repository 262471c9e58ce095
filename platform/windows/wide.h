#pragma once
// UTF-8 to and from the UTF-16 of the Windows API.
#include <string>
#include <string_view>

namespace plat::win {

// Ill-formed UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

}  // namespace plat::win
