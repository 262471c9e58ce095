#include "platform/os_error.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace plat {

std::string os_error_text(int code) {
  const DWORD id = static_cast<DWORD>(code);
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // WinHTTP's codes (12000 to 12999) have their texts in its own module, not in the system's table.
  HMODULE module = nullptr;
  if (id >= 12000 && id < 13000 && (module = ::GetModuleHandleW(L"winhttp.dll"))) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(flags, module, id, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string msg;
  if (n > 0 && text) msg = win::to_utf8(std::wstring_view(text, n));
  if (text) ::LocalFree(text);
  // The system's texts end in a line break.
  while (!msg.empty() && (msg.back() == '\r' || msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  if (msg.empty()) msg = "Unknown error";
  return msg + " (os error " + std::to_string(code) + ")";
}

}  // namespace plat
