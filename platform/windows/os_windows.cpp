#include <windows.h>
#include <process.h>
#include <shellapi.h>

#include "platform/os.h"
#include "platform/os_error.h"
#include "platform/windows/wide.h"

namespace plat {
namespace {

static_assert(sizeof(TOKEN_ELEVATION) == 4);

class WindowsOs : public Os {
 public:
  bool is_process_elevated() override {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD len = 0;
    const BOOL ok = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &len);
    ::CloseHandle(token);
    return ok && elevation.TokenIsElevated != 0;
  }

  std::optional<std::string> current_exe() override {
    // Windows paths reach 32767 characters; a full buffer means the path was cut.
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
      std::wstring buf(size, L'\0');
      const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), size);
      if (n == 0) return std::nullopt;
      if (n < size) {
        buf.resize(n);
        exe_ = buf;
        return win::to_utf8(buf);
      }
    }
    return std::nullopt;
  }

  void relaunch_elevated(const std::string& exe) override {
    // The path exactly as the system reported it, also where UTF-8 could not carry it.
    const std::wstring path = !exe_.empty() && win::to_utf8(exe_) == exe ? exe_ : win::to_wide(exe);
    ::ShellExecuteW(nullptr, L"runas", path.c_str(), nullptr, nullptr, SW_SHOW);
  }

 private:
  std::wstring exe_;
};

struct ThreadStart {
  const std::function<void()>* fn;
  const char* name;
};

unsigned __stdcall thread_main(void* p) {
  auto* s = static_cast<ThreadStart*>(p);
  // Windows 10 1607 and later; only a name for debuggers, so its absence is no failure.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (auto set = reinterpret_cast<SetDescription>(
          reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription"))))
    set(::GetCurrentThread(), win::to_wide(s->name).c_str());
  (*s->fn)();
  return 0;
}

}  // namespace

Os& system_os() {
  static WindowsOs os;
  return os;
}

bool run_on_thread_and_join(const char* name, size_t stack_size, const std::function<void()>& fn,
                            std::string* error) {
  ThreadStart start{&fn, name};
  // The size is the stack's reservation, as a thread of the system's own default gets.
  const uintptr_t h = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread_main, &start,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == 0) {
    if (error) *error = os_error_text(static_cast<int>(::GetLastError()));
    return false;
  }
  ::WaitForSingleObject(reinterpret_cast<HANDLE>(h), INFINITE);
  ::CloseHandle(reinterpret_cast<HANDLE>(h));
  return true;
}

}  // namespace plat
