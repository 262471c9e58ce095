#pragma once
// The system's description of an error code, in the form every host error text uses.
#include <string>

namespace plat {

// "<system message> (os error <code>)". The code is an errno value on Linux, and a
// GetLastError() or WSAGetLastError() value on Windows.
std::string os_error_text(int code);

}  // namespace plat
