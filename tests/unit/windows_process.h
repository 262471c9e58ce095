#pragma once
// Tests' helpers on Windows: running a program with its standard output and error into
// files, and removing a scratch folder whatever the length of its paths.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/windows/wide.h"

namespace zarn::testing {

struct ProcessRun {
  DWORD code = 0xFFFFFFFF;
  std::string out, err;
};

inline std::string slurp_file(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs command_line (program first, quoted as needed) in dir, standard input empty.
inline ProcessRun run_process(const std::wstring& command_line, const std::wstring& dir) {
  const std::wstring out_path = dir + L"\\stdout.txt", err_path = dir + L"\\stderr.txt";
  HANDLE in = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = inheritable_file(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = inheritable_file(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = command_line;
  ProcessRun r;
  const BOOL started =
      ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, dir.c_str(), &si, &pi);
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  if (!started) return r;
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  ::GetExitCodeProcess(pi.hProcess, &r.code);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  r.out = slurp_file(out_path);
  r.err = slurp_file(err_path);
  return r;
}

// A program that has just ended still holds its folder and executable for a moment.
template <class Step>
void retry_while_in_use(Step step) {
  for (int i = 0; i < 100 && !step() && ::GetLastError() == ERROR_SHARING_VIOLATION; ++i) ::Sleep(20);
}

// Removes the folder and everything below it. The extended-length form reaches paths past
// 260 characters, which std::filesystem::remove_all leaves behind here.
inline void remove_tree(const std::wstring& folder) {
  const std::wstring dir = folder.starts_with(L"\\\\?\\") ? folder : L"\\\\?\\" + folder;
  WIN32_FIND_DATAW found;
  HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        remove_tree(path);
      else
        retry_while_in_use([&] { return ::DeleteFileW(path.c_str()); });
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
  }
  retry_while_in_use([&] { return ::RemoveDirectoryW(dir.c_str()); });
}

// A fresh folder under the temporary folder, named by the tag, the process and the test,
// and while it lives the working directory when asked; removed with the object.
class ScratchFolder {
 public:
  ScratchFolder(const std::wstring& tag, bool enter) {
    wchar_t tmp[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, tmp);
    path_ = std::wstring(tmp) + tag + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            plat::win::to_wide(::testing::UnitTest::GetInstance()->current_test_info()->name());
    remove_tree(path_);  // a former run's, under a process id used again
    std::filesystem::create_directories(path_);
    if (enter) {
      wchar_t cwd[MAX_PATH + 1];
      ::GetCurrentDirectoryW(MAX_PATH + 1, cwd);
      old_cwd_ = cwd;
      ::SetCurrentDirectoryW(path_.c_str());
    }
  }
  ~ScratchFolder() {
    if (!old_cwd_.empty()) ::SetCurrentDirectoryW(old_cwd_.c_str());
    remove_tree(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_, old_cwd_;
};

inline bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// This test program's own folder, with a trailing backslash.
inline std::wstring own_folder() {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  std::wstring p(buf, n);
  return p.substr(0, p.find_last_of(L'\\') + 1);
}

}  // namespace zarn::testing
