// The file layer and the file checks on Windows (run under wine): sharing, long paths,
// the system's codes. Codes are asserted, not wording: wine lacks some texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/windows/wide.h"
#include "services/diag.h"
#include "services/file_checks.h"
#include "unit/windows_process.h"

namespace {

namespace files = plat::files;

// A fresh folder under the temporary folder, made the working directory for the test.
class FilesWindows : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this helper alone: the calling test is marked as failed but runs
  // on. ASSERT also requires the void return type.
  static void write_file(const std::string& path, const std::string& content) {
    int err = 0;
    files::File f = files::File::create_new(path, &err);
    ASSERT_TRUE(f.is_open()) << path << ": " << err;
    ASSERT_EQ(f.write_all(content.data(), content.size()), 0);
    ASSERT_EQ(f.flush(), 0);
    ASSERT_EQ(f.close(), 0);
  }
  // EXPECT is used because ASSERT cannot return from a function that gives a value. If the open
  // fails, the loop condition stops before the first read and the result is an empty string.
  static std::string read_file(const std::string& path) {
    int err = 0;
    files::File f = files::File::open_read(path, &err);
    EXPECT_TRUE(f.is_open()) << path << ": " << err;
    std::string out;
    char buf[4096];
    for (long long n; f.is_open() && (n = f.read(buf, sizeof buf, &err)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  // Must stay declared before root_, whose initialiser calls path() on it; members are initialised
  // in the order of their declaration.
  zarn::testing::ScratchFolder scratch_{L"zarn-files-", true};
  const std::string root_ = plat::win::to_utf8(scratch_.path());
};

std::string backslashed(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// A relative path of more than 300 characters: six folders of 50.
std::string long_dir() {
  // The loop runs from 'a' to 'f', so the length is 4 + 6 * (1 + 50) = 310 characters. Each folder
  // name stays short; only the whole path is long.
  std::string p = "zarn";
  for (char c = 'a'; c < 'g'; ++c) p += "/" + std::string(50, c);
  return p;
}

TEST_F(FilesWindows, PathsPastTheClassicLimitWork) {
  const std::string dir = long_dir();
  const std::string file = dir + "/pak0.pak";
  ASSERT_GT(root_.size() + file.size(), 300u);
  ASSERT_EQ(files::create_directories(dir), 0);
  EXPECT_EQ(files::create_directories(dir), 0) << "an existing folder is no failure";
  write_file(dir + "/.part", "contents");
  write_file(file, "old");
  // The target already holds "old", so this passes only if the rename replaces an existing file.
  // The read below then tells the new content from the old.
  ASSERT_EQ(files::rename_replace(dir + "/.part", file), 0);
  EXPECT_EQ(read_file(file), "contents");
  EXPECT_FALSE(files::exists(dir + "/.part"));
  EXPECT_TRUE(files::exists(file));
  EXPECT_TRUE(files::exists(dir));

  write_file("short.pak", "x");
  const auto short_form = files::canonical("short.pak");
  ASSERT_TRUE(short_form);
  // The comparison is exact, so root_ has to be spelled just as the system spells the final path,
  // letter case included.
  EXPECT_EQ(*short_form, "\\\\?\\" + root_ + "\\short.pak");  // the extended-length form

  const auto long_form = files::canonical(file);
  // A missing result is accepted under wine alone. On Windows itself the else branch runs and its
  // ASSERT fails.
  if (!long_form && zarn::testing::under_wine()) {
    // Wine's GetFinalPathNameByHandleW answers ERROR_MORE_DATA for any path past 260.
    std::cout << "[ wine    ] no canonical form of a long path\n";
  } else {
    ASSERT_TRUE(long_form);
    EXPECT_EQ(*long_form, "\\\\?\\" + root_ + "\\" + backslashed(file));
  }
}

TEST_F(FilesWindows, ExistenceOfEntries) {
  write_file("present.txt", "x");
  ASSERT_EQ(files::create_directories("zarn\\maps"), 0);
  struct Case {
    // A std::string, so that the entry with the NUL keeps all its 16 characters (11 + 1 + 4). Cut
    // at the NUL it would read present.txt, which exists, and the expected false would be wrong.
    std::string path;
    bool exists;
  } cases[] = {
      {"present.txt", true},         {"zarn", true},
      {"zarn/maps", true},           {"zarn\\maps\\", true},
      {"absent.txt", false},         {"nowhere/absent.txt", false},
      {std::string("present.txt\0.pak", 16), false},  // a NUL names nothing
      {"", false},
      {root_ + "\\present.txt", true},  // absolute
  };
  for (const auto& c : cases) EXPECT_EQ(files::exists(c.path), c.exists) << c.path;
}

TEST_F(FilesWindows, OtherProgramsKeepTheirRightsOnOpenFiles) {
  write_file("held.pak", "held");
  // Another program holds it open for writing with full sharing: reading still works.
  HANDLE other = ::CreateFileW(L"held.pak", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  // Windows checks sharing in both directions: the other handle permits reading, but the open also
  // fails unless open_read itself shares writing with the handle that already has it.
  EXPECT_EQ(read_file("held.pak"), "held");
  ::CloseHandle(other);

  // While the launcher reads it, others may write, rename and delete it.
  int err = 0;
  files::File reading = files::File::open_read("held.pak", &err);
  ASSERT_TRUE(reading.is_open());
  HANDLE writer = ::CreateFileW(L"held.pak", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << ::GetLastError();
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  // Renaming and deleting need delete access, which is granted only if every open handle shares
  // it. The handle in reading stays open until the test ends, so these two calls probe its share
  // mode.
  EXPECT_TRUE(::MoveFileW(L"held.pak", L"moved.pak")) << ::GetLastError();
  EXPECT_TRUE(::DeleteFileW(L"moved.pak")) << ::GetLastError();
}

TEST_F(FilesWindows, HeldWithoutSharingStillExists) {
  write_file("locked.pak", "x");
  // Share mode 0 turns away any later open for reading, writing or deleting until the handle is
  // closed.
  HANDLE h = ::CreateFileW(L"locked.pak", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The next open_read fails on this same file, so exists cannot take a failed open for reading as
  // proof of absence.
  EXPECT_TRUE(files::exists("locked.pak"));
  int err = 0;
  EXPECT_FALSE(files::File::open_read("locked.pak", &err).is_open());
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
  ::CloseHandle(h);
}

TEST_F(FilesWindows, FailuresGiveTheSystemsCodes) {
  write_file("taken.pak", "x");
  ASSERT_EQ(files::create_directories("folder"), 0);
  struct Case {
    const char* path;
    int code;
  } reads[] = {
      {"absent.pak", ERROR_FILE_NOT_FOUND},
      {"nowhere/absent.pak", ERROR_PATH_NOT_FOUND},
      {"folder", ERROR_ACCESS_DENIED},  // a folder does not open for reading
  };
  for (const auto& c : reads) {
    int err = 0;
    EXPECT_FALSE(files::File::open_read(c.path, &err).is_open()) << c.path;
    EXPECT_EQ(err, c.code) << c.path;
    // For absent.pak the code is 2, so the text has to end in " (os error 2)". What comes before
    // that is left open.
    EXPECT_TRUE(plat::os_error_text(err).ends_with(" (os error " + std::to_string(c.code) + ")"));
  }
  int err = 0;
  EXPECT_FALSE(files::File::create_new("taken.pak", &err).is_open());
  // Asked through name_taken, so the test does not depend on which code the system gives for a
  // name in use.
  EXPECT_TRUE(files::name_taken(err)) << err;
  EXPECT_NE(files::create_directories("taken.pak/sub"), 0) << "a file in the way";
  EXPECT_FALSE(files::canonical("absent.pak"));
}

// Diagnostic lines of the file checks, through a temporary file.
class DiagFile {
 public:
  // Binary mode matters: text mode would write each LF as CR LF and hide what the checks really
  // emit. The redirection holds for the whole process, so only one DiagFile can be in effect at a
  // time.
  DiagFile() : fd_(::_open("diag.txt", _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, 0600)) { zarn::diag::set_fd(fd_); }
  ~DiagFile() {
    // Output goes back to standard output before the descriptor is closed, so no later line is
    // written to a closed one.
    zarn::diag::set_fd(1);
    ::_close(fd_);
  }
  // Rewinds and reads to the end, which leaves the position at the end again, so lines written
  // afterwards are appended.
  std::string text() {
    ::_lseek(fd_, 0, SEEK_SET);
    std::string all;
    char buf[4096];
    for (int n; (n = ::_read(fd_, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    return all;
  }

 private:
  int fd_;
};

TEST_F(FilesWindows, FileChecksOnLongPathsAndFolders) {
  const std::string dir = long_dir();
  ASSERT_EQ(files::create_directories(dir), 0);
  write_file(dir + "/abc.txt", "abc");
  const std::string sha_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // As a local it is destroyed before the fixture's scratch_, so diag.txt is closed by the time
  // the folder object goes away.
  DiagFile diag;
  EXPECT_TRUE(zarn::file_exists(dir + "/abc.txt"));
  // The digest is given in capitals here, so the comparison has to ignore letter case.
  EXPECT_TRUE(zarn::verify_file_hash(dir + "/abc.txt", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  // A folder cannot be opened for reading; this call produces the "Error abriendo" line with code
  // 5, access denied, looked for below.
  EXPECT_FALSE(zarn::verify_file_hash(dir, sha_abc));
  // Only none.txt comes back: the folder "zarn" counts as existing.
  const auto missing = zarn::check_files_existence({{dir + "/abc.txt"}, {dir + "/none.txt"}, {"zarn"}});
  EXPECT_EQ(missing, std::vector<std::string>{dir + "/none.txt"});
  const std::string text = diag.text();
  EXPECT_NE(text.find("[VERIFY] " + dir + "/abc.txt | Esperado: BA7816"), std::string::npos) << text;
  EXPECT_NE(text.find("[VERIFY] Error abriendo " + dir + ": "), std::string::npos) << text;
  EXPECT_NE(text.find(" (os error 5)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << "lines end in LF alone";
}

TEST_F(FilesWindows, ExistenceBatchKeepsInputOrderAcrossWorkers) {
  std::vector<zarn::FilePathCheck> entries;
  std::vector<std::string> expected;
  // Every seventh file is made, f0 to f2996, which is 429 of them; the other 2571 names are
  // expected back. Neighbouring entries differ in outcome, so results joined in the wrong order
  // show up in the comparison.
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "f" + std::to_string(i);
    if (i % 7 == 0) write_file(name, "");
    else expected.push_back(name);
    entries.push_back({name});
  }
  DiagFile diag;
  EXPECT_EQ(zarn::check_files_existence(entries), expected);
}

}  // namespace
