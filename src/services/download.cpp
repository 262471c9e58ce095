#include "services/download.h"

#include <cstdio>
#include <memory>
#include <random>

#include "platform/files.h"
#include "platform/os_error.h"
#include "services/file_read.h"
#include "services/http_client.h"

namespace zarn {

namespace {

using Text = Result<std::string>;

std::string io_error_text(int err) { return plat::os_error_text(err); }

// The partial file beside the target; removed unless committed.
struct TempFile {
  std::string name;
  plat::files::File file;
  bool committed = false;
  ~TempFile() {
    file = plat::files::File();
    if (!name.empty() && !committed) plat::files::remove_file(name);
  }
};

int open_temp(const std::string& dir, TempFile& tmp) {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
  int err = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char tag[24];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(gen()));
    // Not named after the target: a name near the length limit must still get its temp file.
    std::string name = (dir.empty() ? std::string() : dir + "/") + ".zarn-download-" + tag;
    err = 0;
    plat::files::File f = plat::files::File::create_new(name, &err);
    if (f.is_open()) {
      tmp.name = std::move(name);
      tmp.file = std::move(f);
      return 0;
    }
    if (!plat::files::name_taken(err)) return err;
  }
  return err;
}

// MD5 of the stored file, read back from disk. Whatever now sits at the path, only a
// regular file is read.
Text md5_of_file(const std::string& path) {
  int err = 0;
  plat::files::File file = plat::files::File::open_read(path, &err);
  if (!file.is_open()) return Text::fail(io_error_text(err));
  auto hex = digest_of_file(file, digest::Algorithm::md5, digest_read_size, &err);
  if (!hex) return Text::fail(err ? io_error_text(err) : "the MD5 digest could not be computed");
  return *hex;
}

std::string canonical_or_given(const std::string& path) { return plat::files::canonical(path).value_or(path); }

bool is_reserved_device_name(std::string_view name) {
  // The name before its first dot, without trailing spaces, names a device in every folder.
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string upper;
  for (char c : name) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$")
    return true;
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
  const std::string_view digit = std::string_view(upper).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

}  // namespace

bool is_safe_relative(std::string_view path) {
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return false;
  for (unsigned char c : path) {
    // ':' names a drive or a file's stream; the others are wildcards or no name at all.
    if (c < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') return false;
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    if (name == "..") return false;
    // Windows drops trailing dots and spaces, so ".. " or "..." could still climb.
    if (name != "." && !name.empty() && (name.back() == '.' || name.back() == ' ')) return false;
    if (is_reserved_device_name(name)) return false;
    start = end + 1;
  }
  return true;
}

Text download_file(const std::string& url, const std::string& path) { return download_file(url, path, http::Limits{}); }

Text download_file(const std::string& url, const std::string& path, const http::Limits& limits) {
  if (!is_safe_relative(path)) return Text::fail("Ruta no permitida: " + path);

  http::Client client(launcher_user_agent, limits);
  auto head = client.get(url);
  if (!head.ok()) return Text::fail(head.error());
  http::Response& response = head.value();
  if (!response.success()) return Text::fail("Error en servidor: " + response.status_text());

  // Only now may the disk change.
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (!dir.empty()) {
    if (int err = plat::files::create_directories(dir)) return Text::fail(io_error_text(err));
  }

  // The body goes to a file beside the target and replaces it only when complete: a cut
  // download must never leave a file at the path, where it would pass as present.
  TempFile tmp;
  if (int err = open_temp(dir, tmp)) return Text::fail(io_error_text(err));
  auto body = response.stream([&tmp](std::string_view chunk) -> std::optional<std::string> {
    if (int err = tmp.file.write_all(chunk.data(), chunk.size())) return io_error_text(err);
    return std::nullopt;
  });
  if (!body.ok()) return Text::fail(body.error());
  if (int err = tmp.file.flush()) return Text::fail(io_error_text(err));
  if (int err = tmp.file.close()) return Text::fail(io_error_text(err));
  if (int err = plat::files::rename_replace(tmp.name, path)) return Text::fail(io_error_text(err));
  tmp.committed = true;
  // Make the rename itself durable; the file's data is already on disk.
  plat::files::sync_directory(dir);

  const std::string full = canonical_or_given(path);
  auto digest = md5_of_file(path);
  if (!digest.ok()) return Text::fail(digest.error());
  return "Descargado en: " + full + ", MD5: " + digest.value();
}

}  // namespace zarn
