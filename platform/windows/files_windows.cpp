#include <windows.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/windows/wide.h"

namespace plat::files {

namespace {

// Other programs keep every right on the files the launcher reads or writes.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::wstring_view extended_prefix = L"\\\\?\\";

// The absolute extended-length form ("\\?\C:\..." or "\\?\UNC\server\share\..."), in which
// no 260-character limit applies; empty, with *error set, when there is none.
std::wstring long_path(std::string_view utf8, int* error) {
  if (utf8.find('\0') != std::string_view::npos) {
    *error = ERROR_INVALID_NAME;
    return {};
  }
  const std::wstring w = win::to_wide(utf8);
  if (w.empty()) {
    *error = ERROR_PATH_NOT_FOUND;
    return {};
  }
  // Already in a form the system passes through unchanged.
  if (w.starts_with(extended_prefix) || w.starts_with(L"\\\\.\\")) return w;
  // Relative to the working directory, "/" or "\" between folders, "." and ".." resolved.
  DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  std::wstring full;
  while (n > 0) {
    full.assign(n, L'\0');
    n = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (n < full.size()) break;  // done; otherwise the directory grew meanwhile
  }
  if (n == 0) {
    *error = static_cast<int>(::GetLastError());
    return {};
  }
  full.resize(n);
  if (full.starts_with(L"\\\\.\\")) return full;  // a device name such as "NUL"
  if (full.starts_with(L"\\\\")) return std::wstring(extended_prefix) + L"UNC\\" + full.substr(2);
  return std::wstring(extended_prefix) + full;
}

bool is_directory(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Where the folders below the root of an extended path begin.
size_t root_end(const std::wstring& p) {
  size_t at = extended_prefix.size();
  size_t skip = 1;  // "C:\"
  if (p.compare(at, 4, L"UNC\\") == 0) {
    at += 4;
    skip = 2;  // "server\share\"
  }
  for (; skip > 0 && at < p.size(); --skip) {
    const size_t sep = p.find(L'\\', at);
    if (sep == std::wstring::npos) return p.size();
    at = sep + 1;
  }
  return at;
}

}  // namespace

bool exists(std::string_view path) {
  int err = 0;
  const std::wstring w = long_path(path, &err);
  if (w.empty()) return false;
  // Opened for no access at all, which follows links and conflicts with no other opener.
  HANDLE h = ::CreateFileW(w.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return true;
  }
  // A file held open without sharing still has its metadata.
  if (::GetLastError() == ERROR_SHARING_VIOLATION) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return ::GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data) != 0;
  }
  return false;
}

struct File::Impl {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Impl() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

File::File() : impl_(std::make_unique<Impl>()) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

bool File::is_open() const { return impl_ && impl_->h != INVALID_HANDLE_VALUE; }

namespace {

HANDLE open_handle(const std::string& path, DWORD access, DWORD disposition, DWORD flags, int* error) {
  const std::wstring w = long_path(path, error);
  if (w.empty()) return INVALID_HANDLE_VALUE;
  HANDLE h = ::CreateFileW(w.c_str(), access, share_all, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) *error = static_cast<int>(::GetLastError());
  return h;
}

}  // namespace

File File::open_read(const std::string& path, int* error) {
  File f;
  // A folder fails here (access denied): only backup semantics would open it.
  HANDLE h = open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, error);
  // Only a file on disk is read: a device ("NUL", "CON") or a pipe could block or never end.
  if (h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    *error = ERROR_INVALID_PARAMETER;
    h = INVALID_HANDLE_VALUE;
  }
  f.impl_->h = h;
  return f;
}

File File::create_new(const std::string& path, int* error) {
  File f;
  f.impl_->h = open_handle(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, error);
  return f;
}

long long File::read(void* buf, size_t size, int* error) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(impl_->h, buf, want, &got, nullptr)) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;
    *error = static_cast<int>(e);
    return -1;
  }
  return got;
}

int File::write_all(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!::WriteFile(impl_->h, p, want, &put, nullptr)) return static_cast<int>(::GetLastError());
    p += put;
    size -= put;
  }
  return 0;
}

int File::flush() { return ::FlushFileBuffers(impl_->h) ? 0 : static_cast<int>(::GetLastError()); }

int File::close() {
  int err = 0;
  if (impl_->h != INVALID_HANDLE_VALUE && !::CloseHandle(impl_->h)) err = static_cast<int>(::GetLastError());
  impl_->h = INVALID_HANDLE_VALUE;
  return err;
}

bool name_taken(int error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

int create_directories(const std::string& dir) {
  int err = 0;
  std::wstring w = long_path(dir, &err);
  if (w.empty()) return err;
  while (w.size() > extended_prefix.size() && w.back() == L'\\') w.pop_back();
  if (is_directory(w)) return 0;
  // From the root down: every folder on the way that is missing is made.
  for (size_t at = root_end(w); at <= w.size(); ++at) {
    if (at < w.size() && w[at] != L'\\') continue;
    const std::wstring part = w.substr(0, at);
    if (part.size() <= extended_prefix.size() || is_directory(part)) continue;
    if (!::CreateDirectoryW(part.c_str(), nullptr)) {
      const DWORD e = ::GetLastError();
      if (e != ERROR_ALREADY_EXISTS || !is_directory(part)) return static_cast<int>(e);
    }
  }
  return 0;
}

int rename_replace(const std::string& from, const std::string& to) {
  int err = 0;
  const std::wstring f = long_path(from, &err);
  if (f.empty()) return err;
  const std::wstring t = long_path(to, &err);
  if (t.empty()) return err;
  // Write-through: the move is on the disk when the call returns.
  if (!::MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return static_cast<int>(::GetLastError());
  return 0;
}

void remove_file(const std::string& path) {
  int err = 0;
  const std::wstring w = long_path(path, &err);
  if (!w.empty()) ::DeleteFileW(w.c_str());
}

// The write-through move already made the folder's entry durable.
void sync_directory(const std::string&) {}

std::optional<std::string> canonical(const std::string& path) {
  int err = 0;
  const std::wstring w = long_path(path, &err);
  if (w.empty()) return std::nullopt;
  HANDLE h = ::CreateFileW(w.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), VOLUME_NAME_DOS);
  if (n >= out.size()) {
    out.assign(n, L'\0');
    n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), VOLUME_NAME_DOS);
  }
  ::CloseHandle(h);
  if (n == 0 || n >= out.size()) return std::nullopt;
  out.resize(n);
  return win::to_utf8(out);
}

}  // namespace plat::files
