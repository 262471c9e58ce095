/*
 * Answers whether files exist and whether their SHA-256 matches an expected text, singly or in
 * batches. Both kinds of batch run through filter_in_order, which tests the entries on the worker
 * pool and then collects the failing paths on the calling thread. The hash checks and the
 * existence batches report through diag::line, while file_exists and list entries without a hash
 * print nothing.
 */
#include "services/file_checks.h"

#include <charconv>
#include <chrono>
#include <memory>

#include "platform/files.h"
#include "platform/os_error.h"
#include "services/diag.h"
#include "services/file_read.h"
#include "services/pool.h"

namespace zarn {

namespace {

bool exists(std::string_view path) { return plat::files::exists(path); }

// The computed digest is ASCII hex, and no non-ASCII character lower-cases to a hex digit,
// so ASCII lower-casing of the expected text decides the match exactly as Unicode's would.
bool same_digest(const std::string& computed, const std::string& expected) {
  // Comparing lengths first keeps expected[i] in range below and rejects a truncated or padded
  // hash.
  if (computed.size() != expected.size()) return false;
  for (size_t i = 0; i < computed.size(); ++i) {
    char c = expected[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != computed[i]) return false;
  }
  return true;
}

bool verify_file_sha256(const std::string& path, const std::string& expected) {
  // This test only selects the message: a file that vanishes after it still fails at the open
  // below and gives false.
  if (!exists(path)) {
    diag::line("[VERIFY] Archivo no existe: " + path);
    return false;
  }
  int err = 0;
  plat::files::File file = plat::files::File::open_read(path, &err);
  if (!file.is_open()) {
    diag::line("[VERIFY] Error abriendo " + path + ": " + plat::os_error_text(err));
    return false;
  }
  auto computed = digest_of_file(file, digest::Algorithm::sha256);
  if (!computed) {
    diag::line("[VERIFY] Error leyendo " + path);
    return false;
  }
  bool match = same_digest(*computed, expected);
  diag::line("[VERIFY] " + path + " | Esperado: " + expected + " | Calculado: " + *computed +
             " | Match: " + (match ? "true" : "false"));
  return match;
}

// Ordered filter-and-collect: flags per index in parallel, then the kept paths in input order.
template <class Out, class Entries, class Keep, class PathOf>
std::vector<Out> filter_in_order(const Entries& entries, Keep keep, PathOf path_of) {
  // One char per entry lets pool threads write neighbouring flags without a data race, which a
  // packed vector<bool> would not. The array starts uninitialised, so parallel_for has to cover
  // every index and finish before the flags are read below.
  std::unique_ptr<char[]> flags(new char[entries.size() + 1]);
  pool::parallel_for(entries.size(), [&](size_t begin, size_t end) {
    for (size_t i = begin; i != end; ++i) flags[i] = keep(entries[i]) ? 1 : 0;
  });
  // Collecting serially keeps input order and duplicates: entries a, b, a with flags 1, 0, 1 give
  // a, a.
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
  // to_chars writes no terminator, so end bounds the text; 1.234 seconds prints as "1.23s".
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
  // The answer lists the files that fail. With a hash, a missing, unreadable or differing file is
  // listed; without one, only an absent file is.
  return filter_in_order<std::string>(
      files, [](const FileCheck& f) { return f.hash ? !verify_file_sha256(f.path, *f.hash) : !exists(f.path); },
      [](const FileCheck& f) -> const std::string& { return f.path; });
}

std::vector<std::string> check_files_existence(const std::vector<FilePathCheck>& files) {
  // The explicit reference return type avoids copying the path at each call; a plain lambda would
  // return a string by value.
  return absent_in_order<std::string>(files, [](const FilePathCheck& f) -> const std::string& { return f.path; });
}

std::vector<std::string_view> check_paths_existence(std::span<const std::string_view> paths) {
  // The returned views point at the caller's characters, so that storage must outlive the answer.
  return absent_in_order<std::string_view>(paths, [](std::string_view p) { return p; });
}

}  // namespace zarn
