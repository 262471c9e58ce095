#include "services/file_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "services/diag.h"
#include "services/file_read.h"

namespace zarn {

namespace {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

bool stat_path(const std::string& path, struct stat& st) {
  // A NUL would cut the path short and test another file: such a path names nothing.
  if (path.find('\0') != std::string::npos) return false;
  return ::stat(path.c_str(), &st) == 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat_path(path, st);
}

bool exists(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  // stat(2) wants a terminated copy; a stack one for every path the kernel could accept.
  char buf[PATH_MAX];
  if (path.size() >= sizeof buf) return exists(std::string(path));
  std::memcpy(buf, path.data(), path.size());
  buf[path.size()] = '\0';
  struct stat st;
  return ::stat(buf, &st) == 0;
}

// The computed digest is ASCII hex, and no non-ASCII character lower-cases to a hex digit,
// so ASCII lower-casing of the expected text decides the match exactly as Unicode's would.
bool same_digest(const std::string& computed, const std::string& expected) {
  if (computed.size() != expected.size()) return false;
  for (size_t i = 0; i < computed.size(); ++i) {
    char c = expected[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != computed[i]) return false;
  }
  return true;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool verify_file_sha256(const std::string& path, const std::string& expected) {
  struct stat st;
  if (!stat_path(path, st)) {
    diag::line("[VERIFY] Archivo no existe: " + path);
    return false;
  }
  // Only a regular file is opened: a FIFO would block the open, a device could read for ever.
  int err = not_regular_error(st.st_mode);
  Fd fd(err ? -1 : open_regular_for_reading(path, err));
  if (err) {
    diag::line("[VERIFY] Error abriendo " + path + ": " + os_error_text(err));
    return false;
  }
  const FileDigest computed = digest_of_file(fd.get(), EVP_sha256());
  if (computed.err) {
    diag::line("[VERIFY] Error leyendo " + path);
    return false;
  }
  bool match = same_digest(computed.hex, expected);
  diag::line("[VERIFY] " + path + " | Esperado: " + expected + " | Calculado: " + computed.hex +
             " | Match: " + (match ? "true" : "false"));
  return match;
}

// One pool for the process, made on first use and kept: a pool per call would spend
// most of the gain on starting threads.
tbb::task_arena& pool() {
  static tbb::task_arena arena(tbb::task_arena::automatic);
  return arena;
}

// Ordered filter-and-collect: flags per index in parallel, then the kept paths in input order.
template <class Out, class Entries, class Keep, class PathOf>
std::vector<Out> filter_in_order(const Entries& entries, Keep keep, PathOf path_of) {
  std::unique_ptr<char[]> flags(new char[entries.size() + 1]);
  pool().execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, entries.size()), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) flags[i] = keep(entries[i]) ? 1 : 0;
    });
  });
  std::vector<Out> out;
  for (size_t i = 0; i < entries.size(); ++i)
    if (flags[i]) out.emplace_back(path_of(entries[i]));
  return out;
}

// The existence batch between its two "[PERF]" lines.
template <class Out, class Entries, class PathOf>
std::vector<Out> absent_in_order(const Entries& entries, PathOf path_of) {
  const auto start = std::chrono::steady_clock::now();
  diag::line("[PERF] Iniciando verificación de " + std::to_string(entries.size()) + " archivos");
  auto missing = filter_in_order<Out>(
      entries, [&](const auto& e) { return !exists(path_of(e)); }, path_of);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // to_chars, not printf: the window's toolkit may set a locale with a decimal comma.
  char secs[32];
  auto end = std::to_chars(secs, secs + sizeof secs, seconds, std::chars_format::fixed, 2).ptr;
  diag::line("[PERF] Verificación completada en " + std::string(secs, end) + "s - " + std::to_string(missing.size()) +
             " archivos faltantes");
  return missing;
}

}  // namespace

bool file_exists(const std::string& path) { return exists(path); }

bool verify_file_hash(const std::string& path, const std::string& expected_hash) {
  return verify_file_sha256(path, expected_hash);
}

std::vector<std::string> verify_file_list(const std::vector<FileCheck>& files) {
  return filter_in_order<std::string>(
      files, [](const FileCheck& f) { return f.hash ? !verify_file_sha256(f.path, *f.hash) : !exists(f.path); },
      [](const FileCheck& f) -> const std::string& { return f.path; });
}

std::vector<std::string> check_files_existence(const std::vector<FilePathCheck>& files) {
  return absent_in_order<std::string>(files, [](const FilePathCheck& f) -> const std::string& { return f.path; });
}

std::vector<std::string_view> check_paths_existence(std::span<const std::string_view> paths) {
  return absent_in_order<std::string_view>(paths, [](std::string_view p) { return p; });
}

}  // namespace zarn
