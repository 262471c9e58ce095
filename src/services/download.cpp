#include "services/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "services/file_read.h"
#include "services/http_client.h"

namespace zarn {

namespace {

using Text = Result<std::string>;

std::string io_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }
  // Closes now, answering close's errno (0 when fine).
  int close_now() {
    int err = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) err = errno;
    fd_ = -1;
    return err;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The partial file beside the target; removed unless committed.
struct TempFile {
  std::string name;
  Fd fd;
  bool committed = false;
  ~TempFile() {
    fd.reset();
    if (!name.empty() && !committed) ::unlink(name.c_str());
  }
};

int open_temp(const std::string& dir, TempFile& tmp) {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd() ^ static_cast<uint64_t>(::getpid()));
  for (int attempt = 0; attempt < 16; ++attempt) {
    char tag[24];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(gen()));
    // Not named after the target: a name near the length limit must still get its temp file.
    std::string name = (dir.empty() ? std::string() : dir + "/") + ".zarn-download-" + tag;
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      tmp.name = std::move(name);
      tmp.fd.adopt(fd);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// MD5 of the stored file, read back from disk. Whatever now sits at the path, only a
// regular file is read.
Text md5_of_file(const std::string& path) {
  int err = 0;
  Fd fd(open_regular_for_reading(path, err));
  if (err) return Text::fail(io_error_text(err));
  const FileDigest digest = digest_of_file(fd.get(), EVP_md5());
  if (digest.err) return Text::fail(io_error_text(digest.err));
  return digest.hex;
}

std::string canonical_or_given(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}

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
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Text::fail(io_error_text(ec.value()));
  }

  // The body goes to a file beside the target and replaces it only when complete: a cut
  // download must never leave a file at the path, where it would pass as present.
  TempFile tmp;
  if (int err = open_temp(dir, tmp)) return Text::fail(io_error_text(err));
  auto body = response.stream([&tmp](std::string_view chunk) -> std::optional<std::string> {
    if (int err = write_all(tmp.fd.get(), chunk.data(), chunk.size())) return io_error_text(err);
    return std::nullopt;
  });
  if (!body.ok()) return Text::fail(body.error());
  if (::fsync(tmp.fd.get()) != 0) return Text::fail(io_error_text(errno));
  if (int err = tmp.fd.close_now()) return Text::fail(io_error_text(err));
  if (::rename(tmp.name.c_str(), path.c_str()) != 0) return Text::fail(io_error_text(errno));
  tmp.committed = true;
  // Make the rename itself durable; the file's data is already on disk.
  if (int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }

  const std::string full = canonical_or_given(path);
  auto digest = md5_of_file(path);
  if (!digest.ok()) return Text::fail(digest.error());
  return "Descargado en: " + full + ", MD5: " + digest.value();
}

}  // namespace zarn
