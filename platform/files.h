#pragma once
// The file operations of the launcher's file commands. Paths are UTF-8 game paths or
// folders, relative to the working directory or absolute; "/" separates folders on every
// system, "\" too on Windows, where paths past 260 characters also work. Failures are
// codes for os_error_text().
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plat::files {

// True when the system reports the entry's metadata (file or folder, links followed).
// The file is not opened for reading. A path with a NUL names nothing.
bool exists(std::string_view path);

class File {
 public:
  File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();

  // Opens an existing regular file for reading, never waiting on what sits at the path; a
  // folder, a FIFO or a device fails. Other programs may go on reading, writing, renaming
  // and deleting it.
  static File open_read(const std::string& path, int* error);
  // Creates a new file for writing; fails when the name is taken.
  static File create_new(const std::string& path, int* error);

  bool is_open() const;
  // Bytes read (0 at the end), or -1 with *error set.
  long long read(void* buf, size_t size, int* error);
  // 0, or the code of the failed write.
  int write_all(const void* data, size_t size);
  // File data to the disk.
  int flush();
  // 0, or the code of the failed close.
  int close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when create_new failed because the name is taken.
bool name_taken(int error);

// Creates the folder and every missing ancestor; 0, or the code of the failure.
int create_directories(const std::string& dir);
// Replaces `to` with `from` in one step; 0, or the code of the failure.
int rename_replace(const std::string& from, const std::string& to);
// Removes the file; the outcome is not reported.
void remove_file(const std::string& path);
// Makes the folder's entries (a rename in it) durable where the system allows it.
void sync_directory(const std::string& dir);
// The canonical absolute form (links resolved; on Windows the extended-length form), or
// nothing when the system cannot give it.
std::optional<std::string> canonical(const std::string& path);

}  // namespace plat::files
