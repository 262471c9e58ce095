/*
 * Implements the file operations with POSIX calls, reporting failures as errno values. A File owns
 * one descriptor through its Impl: the two opening functions fill it in, reads and writes use it,
 * and close() or the destructor gives it back. The error output is written on failure alone, so
 * callers look at is_open() or the return value first.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files.h"

namespace plat::files {

namespace {

bool exists_terminated(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

}  // namespace

bool exists(std::string_view path) {
  // A NUL would cut the path short and test another file: such a path names nothing.
  if (path.find('\0') != std::string_view::npos) return false;
  // stat(2) wants a terminated copy; a stack one for every path the kernel could accept.
  char buf[PATH_MAX];
  // PATH_MAX counts the terminator, so a path of exactly that length already takes the heap copy.
  if (path.size() >= sizeof buf) return exists_terminated(std::string(path).c_str());
  std::memcpy(buf, path.data(), path.size());
  buf[path.size()] = '\0';
  return exists_terminated(buf);
}

// A descriptor of -1 means not open. The destructor drops the error of its close, so a writer that
// needs to know calls close() itself.
struct File::Impl {
  int fd = -1;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

File::File() : impl_(std::make_unique<Impl>()) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

// A moved-from File has no Impl and counts as not open.
bool File::is_open() const { return impl_ && impl_->fd >= 0; }

File File::open_read(const std::string& path, int* error) {
  File f;
  if (path.find('\0') != std::string::npos) {
    *error = ENOENT;
    return f;
  }
  // Without O_NONBLOCK, opening a FIFO waits for a writer for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return f;
  }
  f.impl_->fd = fd;
  // Only a regular file is read: open(2) succeeds on a folder, and a device could read for ever.
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0)
    err = errno;
  else if (S_ISDIR(st.st_mode))
    err = EISDIR;
  else if (!S_ISREG(st.st_mode))
    err = EINVAL;
  if (err) {
    *error = err;
    // Returning a fresh File destroys f, which closes the descriptor.
    return File();
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return f;
}

// O_EXCL makes the test for the name and the creation one step, so two programs cannot both create
// it. The umask narrows the 0666.
File File::create_new(const std::string& path, int* error) {
  File f;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    *error = errno;
  else
    f.impl_->fd = fd;
  return f;
}

long long File::read(void* buf, size_t size, int* error) {
  for (;;) {
    const ssize_t n = ::read(impl_->fd, buf, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    *error = errno;
    return -1;
  }
}

// The kernel may take less than asked: if 4 of 10 bytes are written, the next turn starts at p + 4
// with 6 left.
int File::write_all(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(impl_->fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int File::flush() { return ::fsync(impl_->fd) == 0 ? 0 : errno; }

int File::close() {
  int err = 0;
  if (impl_->fd >= 0 && ::close(impl_->fd) != 0) err = errno;
  // Forgotten even after a failed close: Linux has released the number by then, and a second close
  // could hit another file's descriptor.
  impl_->fd = -1;
  return err;
}

bool name_taken(int error) { return error == EEXIST; }

int create_directories(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return ec ? ec.value() : 0;
}

int rename_replace(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

// A rename lives in the folder's data, so syncing the renamed file alone does not make it durable.
void sync_directory(const std::string& dir) {
  if (int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::optional<std::string> canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return std::string(buf);
  return std::nullopt;
}

}  // namespace plat::files
