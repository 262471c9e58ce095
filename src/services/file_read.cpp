#include "services/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

namespace zarn {
namespace {

// One context per thread, reset for each file: the batch checks digest on many workers.
EVP_MD_CTX* thread_context() {
  struct Holder {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Holder() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Holder h;
  return h.ctx;
}

}  // namespace

int not_regular_error(unsigned mode) { return S_ISREG(mode) ? 0 : S_ISDIR(mode) ? EISDIR : EINVAL; }

int open_regular_for_reading(const std::string& path, int& err) {
  err = 0;
  // Without O_NONBLOCK, opening a FIFO waits for a writer for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat st;
  err = ::fstat(fd, &st) != 0 ? errno : not_regular_error(st.st_mode);
  if (err) {
    ::close(fd);
    return -1;
  }
  return fd;
}

FileDigest digest_of_file(int fd, const EVP_MD* md, size_t read_size) {
  FileDigest out;
  EVP_MD_CTX* ctx = thread_context();
  if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
    out.err = ENOMEM;
    return out;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[read_size]);
  if (!buf) {
    out.err = ENOMEM;
    return out;
  }
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), read_size);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.err = errno;
      return out;
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx, buf.get(), static_cast<size_t>(n)) != 1) {
      out.err = ENOMEM;
      return out;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &len) != 1) {
    out.err = ENOMEM;
    return out;
  }
  static constexpr char digits[] = "0123456789abcdef";
  out.hex.resize(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.hex[2 * i] = digits[digest[i] >> 4];
    out.hex[2 * i + 1] = digits[digest[i] & 0xF];
  }
  return out;
}

}  // namespace zarn
