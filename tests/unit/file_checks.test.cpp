#include "services/file_checks.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/files.h"
#include "unit/diag_capture.h"
#include "unit/digest.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Digests of the three bytes "abc" and of empty input, written out so that they do not depend on
// hex_digest.
constexpr const char* sha_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* sha_empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, so each char passes through unsigned
  // char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Creates the parent folders and replaces a present file. The unnamed stream closes within the
// statement, so the content can be read back as soon as this returns.
void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

class FileChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zarn-checks-XXXXXX";
    root = ::mkdtemp(tmpl);
    write_file(root / "abc.txt", "abc");
    write_file(root / "empty.bin", "");
    fs::create_directories(root / "zarn" / "maps");
  }
  void TearDown() override { fs::remove_all(root); }
  std::string at(const std::string& rel) const { return (root / rel).string(); }

  fs::path root;
  // Constructed before SetUp and destroyed after TearDown, so it covers the whole test; its
  // destructor points the diagnostics back at descriptor 1.
  zarn::testing::DiagCapture diag;
};

// The rows of the failure table, each through all four commands.
TEST_F(FileChecksTest, FailureTable) {
  struct Row {
    std::string name, path, expected;
    bool exists, hash_ok;
    std::string line;
    bool listed_with_hash, listed_without_hash, listed_missing;
  };
  const std::string missing = at("nope/quake2.exe"), folder = at("zarn"), file = at("abc.txt");
  const std::string other = std::string(64, '0');
  // Opening a FIFO for reading would wait for a writer for ever; a device could read for ever.
  const std::string fifo = at("zarn/fifo.pak"), fifo_link = at("fifo-link"), device = "/dev/null";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink(fifo, fifo_link);
  const std::string not_regular = ": Invalid argument (os error 22)";
  const Row rows[] = {
      {"missing", missing, sha_abc, false, false, "[VERIFY] Archivo no existe: " + missing, true, true, true},
      {"folder", folder, sha_abc, true, false, "[VERIFY] Error abriendo " + folder + ": Is a directory (os error 21)",
       true, false, false},
      // Opens fine, but reading from offset 0 fails with EIO.
      {"unreadable whole", "/proc/self/mem", sha_abc, true, false, "[VERIFY] Error leyendo /proc/self/mem", true, false,
       false},
      {"fifo", fifo, sha_abc, true, false, "[VERIFY] Error abriendo " + fifo + not_regular, true, false, false},
      {"link to a fifo", fifo_link, sha_abc, true, false, "[VERIFY] Error abriendo " + fifo_link + not_regular, true,
       false, false},
      // Reads as empty: its digest must not pass for the empty file's.
      {"device", device, sha_empty, true, false, "[VERIFY] Error abriendo " + device + not_regular, true, false, false},
      {"digest differs", file, other, true, false,
       "[VERIFY] " + file + " | Esperado: " + other + " | Calculado: " + sha_abc + " | Match: false", true, false, false},
      {"digest matches", file, sha_abc, true, true,
       "[VERIFY] " + file + " | Esperado: " + sha_abc + " | Calculado: " + sha_abc + " | Match: true", false, false,
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(zarn::file_exists(r.path), r.exists);
    EXPECT_THAT(diag.take(), IsEmpty());

    EXPECT_EQ(zarn::verify_file_hash(r.path, r.expected), r.hash_ok);
    EXPECT_THAT(diag.take(), ElementsAre(r.line));

    auto with_hash = zarn::verify_file_list({{r.path, r.expected}});
    EXPECT_EQ(with_hash.size(), r.listed_with_hash ? 1u : 0u);
    EXPECT_THAT(diag.take(), ElementsAre(r.line));

    auto without_hash = zarn::verify_file_list({{r.path, std::nullopt}});
    EXPECT_EQ(without_hash.size(), r.listed_without_hash ? 1u : 0u);
    EXPECT_THAT(diag.take(), IsEmpty());

    auto absent = zarn::check_files_existence({{r.path}});
    EXPECT_EQ(absent.size(), r.listed_missing ? 1u : 0u);
    diag.take();
  }
}

// The open itself, which also guards a file that turns into a FIFO after it was looked at.
TEST_F(FileChecksTest, OnlyRegularFilesOpenForReading) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  const std::pair<std::string, int> cases[] = {
      {at("abc.txt"), 0}, {at("fifo"), EINVAL}, {"/dev/null", EINVAL}, {at("zarn"), EISDIR}, {at("nope"), ENOENT},
  };
  for (const auto& [path, want] : cases) {
    int err = 0;
    const plat::files::File file = plat::files::File::open_read(path, &err);
    EXPECT_EQ(err, want) << path;
    EXPECT_EQ(file.is_open(), want == 0) << path;
  }
}

TEST_F(FileChecksTest, ExpectedDigestIsUsedAsGiven) {
  // Letter case is ignored in the expected digest, but nothing is trimmed or stripped: one
  // trailing space or a 0x prefix makes the match false.
  struct Case {
    std::string name, path, expected;
    bool match;
  } cases[] = {
      {"upper case", at("abc.txt"), upper(sha_abc), true},
      {"mixed case", at("abc.txt"), "BA7816bf" + std::string(sha_abc).substr(8), true},
      {"followed by a line feed", at("abc.txt"), std::string(sha_abc) + "\n", false},
      {"followed by a space", at("abc.txt"), std::string(sha_abc) + " ", false},
      {"hex prefix", at("abc.txt"), std::string("0x") + sha_abc, false},
      {"empty hash", at("abc.txt"), "", false},
      {"empty file", at("empty.bin"), sha_empty, true},
      {"relative path", "abc.txt", sha_abc, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Relative paths resolve against the working directory, the game folder.
    fs::path before = fs::current_path();
    // Only the relative row depends on this switch. Its line must still show "abc.txt" as given,
    // not the resolved path.
    fs::current_path(root);
    EXPECT_EQ(zarn::verify_file_hash(c.path, c.expected), c.match);
    fs::current_path(before);
    const std::string computed = c.path == at("empty.bin") ? sha_empty : sha_abc;
    // One line, with the expected text exactly as received (a line feed in it included).
    EXPECT_EQ(diag.take_text(), "[VERIFY] " + c.path + " | Esperado: " + c.expected + " | Calculado: " + computed +
                                    " | Match: " + (c.match ? "true" : "false") + "\n");
  }
}

TEST_F(FileChecksTest, DigestOfAFileLargerThanOneRead) {
  // The 17 extra bytes make the last read a short one: in blocks of 64 KiB, for instance, 48 full
  // reads are followed by one of 17 bytes.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + (i >> 11));
  write_file(root / "big.pak", content);
  const std::string hex = zarn::testing::hex_digest(content, EVP_sha256());
  EXPECT_TRUE(zarn::verify_file_hash(at("big.pak"), hex));
  // Flips one bit in the very last byte and leaves the size alone, so a digest that missed the
  // short final read would still match and fail the test.
  content[content.size() - 1] ^= 1;
  write_file(root / "big.pak", content);
  EXPECT_FALSE(zarn::verify_file_hash(at("big.pak"), hex));
}

TEST_F(FileChecksTest, FileExistsFollowsLinks) {
  fs::create_symlink(root / "abc.txt", root / "good-link");
  fs::create_symlink(root / "gone", root / "dangling-link");
  EXPECT_TRUE(zarn::file_exists(at("good-link")));
  EXPECT_FALSE(zarn::file_exists(at("dangling-link")));
  // Here a regular file stands where a folder is needed; the lookup error counts as absent.
  EXPECT_FALSE(zarn::file_exists(at("abc.txt/below")));
  EXPECT_FALSE(zarn::file_exists(""));
  // A NUL must not cut the path down to one that exists.
  const std::string with_nul = at("abc.txt") + std::string("\0.bak", 5);
  EXPECT_FALSE(zarn::file_exists(with_nul));
  EXPECT_FALSE(zarn::verify_file_hash(with_nul, sha_abc));
  EXPECT_EQ(diag.take_text(), "[VERIFY] Archivo no existe: " + with_nul + "\n");
  EXPECT_EQ(zarn::check_files_existence({{with_nul}}), std::vector<std::string>{with_nul});
  EXPECT_TRUE(zarn::file_exists(at("zarn")));
}

TEST_F(FileChecksTest, ExistenceKeepsOrderAndDuplicatesAndWritesPerfLines) {
  const std::string a = at("abc.txt"), m1 = at("zz-missing"), m2 = at("aa-missing");
  // zz-missing comes before aa-missing, so sorted output would show, and its second mention must
  // be reported again. The folder counts as present, which leaves three missing out of five.
  auto missing = zarn::check_files_existence({{m1}, {a}, {m2}, {m1}, {at("zarn/maps")}});
  EXPECT_THAT(missing, ElementsAre(m1, m2, m1));
  auto lines = diag.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[PERF] Iniciando verificación de 5 archivos");
  // The elapsed time varies between runs, so only its form with two decimals is fixed.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[PERF\] Verificación completada en \d+\.\d\ds - 3 archivos faltantes)")))
      << lines[1];
}

TEST_F(FileChecksTest, EmptyBatches) {
  EXPECT_THAT(zarn::check_files_existence({}), IsEmpty());
  auto lines = diag.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[PERF] Iniciando verificación de 0 archivos");
  // The seconds are whatever the clock says (a busy machine may take a while to start the pool).
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[PERF\] Verificación completada en \d+\.\d\ds - 0 archivos faltantes)")))
      << lines[1];
  EXPECT_THAT(zarn::verify_file_list({}), IsEmpty());
  EXPECT_THAT(diag.take(), IsEmpty());
}

TEST_F(FileChecksTest, VerifyListMixesEntriesInInputOrder) {
  const std::string a = at("abc.txt"), e = at("empty.bin"), m = at("missing.pak");
  // An empty string is a hash that cannot match, while nullopt means that no hash was given; the
  // same present file is listed for the first and kept out for the second.
  auto listed = zarn::verify_file_list({
      {m, std::nullopt},     // absent, no hash: listed
      {a, std::string("")},  // present, empty hash: listed
      {e, sha_empty},        // matches: kept out
      {a, std::nullopt},     // present, no hash: kept out
      {m, sha_abc},          // absent with hash: listed
      {a, upper(sha_abc)},   // matches: kept out
  });
  EXPECT_THAT(listed, ElementsAre(m, a, m));
  // Hash entries write their lines, whole, in whatever order the workers finish.
  auto lines = diag.take();
  // Four of the six entries carry a hash, and each of those writes one line.
  EXPECT_EQ(lines.size(), 4u);
}

// Enough entries to spread over every worker: the answer still follows the input order.
TEST_F(FileChecksTest, LargeBatchKeepsInputOrder) {
  std::vector<zarn::FilePathCheck> batch;
  std::vector<std::string> want;
  for (int i = 0; i < 6000; ++i) {
    // Descending names, so that sorting would show.
    std::string p = at("zarn/maps/f" + std::to_string(100000 - i) + ".bsp");
    // Entries 1, 5, 9 and so on up to 5997 are never created, which makes 1500 expected paths
    // spread evenly over the batch.
    if (i % 4 == 1) {
      want.push_back(p);
    } else {
      std::ofstream(p).put('x');
    }
    batch.push_back({p});
  }
  EXPECT_EQ(zarn::check_files_existence(batch), want);
  std::vector<zarn::FileCheck> list;
  // The same paths without hashes must give the same answer through the other batch function.
  for (auto& b : batch) list.push_back({b.path, std::nullopt});
  EXPECT_EQ(zarn::verify_file_list(list), want);
}

// Views need not end in a NUL: each one below is followed, in its buffer, by bytes that
// would name another file. The answer views the input and matches the owned-path check.
TEST_F(FileChecksTest, PathViewsAreCheckedAsTheyAreCut) {
  const std::string a = at("abc.txt"), d = at("zarn/maps"), m = at("zz-missing");
  // The buffer holds the present file, "x", the folder, "/none", the missing name, a NUL and the
  // present file again. The offsets below add up these lengths; the 5 in the fourth view is the
  // length of "/none".
  const std::string buf = a + "x" + d + "/none" + m + std::string("\0", 1) + a;
  const std::string with_nul = m + std::string("\0", 1) + a;
  // Longer than Linux allows for a name or a path, so the lookup fails and the entry counts as
  // absent.
  const std::string too_long = at(std::string(5000, 'n'));
  const std::vector<std::string_view> views = {
      std::string_view(buf).substr(0, a.size()),                    // present, "x" after it
      std::string_view(buf).substr(a.size() + 1, d.size()),         // a folder, "/none" after it
      std::string_view(buf).substr(0, a.size() + 1),                // "abc.txtx": absent
      std::string_view(buf).substr(a.size() + 1 + d.size() + 5, m.size()),
      with_nul,  // cut at its NUL it would name a present file
      too_long,
      std::string_view(buf).substr(0, a.size()),
  };
  const auto missing = zarn::check_paths_existence(views);
  EXPECT_THAT(missing, ElementsAre(a + "x", m, with_nul, too_long));
  for (std::string_view v : missing) {
    const bool into_input = std::any_of(views.begin(), views.end(), [&](std::string_view in) {
      // Comparing addresses and not text shows that the answer points into the caller's buffers,
      // so those must outlive it.
      return in.data() == v.data() && in.size() == v.size();
    });
    EXPECT_TRUE(into_input) << v.substr(0, 40);
  }
  // Taken before the owned-path check below, which writes [PERF] lines of its own.
  auto lines = diag.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[PERF] Iniciando verificación de 7 archivos");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[PERF\] Verificación completada en \d+\.\d\ds - 4 archivos faltantes)")))
      << lines[1];

  std::vector<zarn::FilePathCheck> owned;
  for (std::string_view v : views) owned.push_back({std::string(v)});
  const auto owned_missing = zarn::check_files_existence(owned);
  EXPECT_EQ(owned_missing, std::vector<std::string>(missing.begin(), missing.end()));
}

// Root reads every file whatever its mode, so the unreadable case runs in a child process
// as an unprivileged user; the child is this test binary, copied where that user may run it.
TEST_F(FileChecksTest, UnreadableFileAsUnprivilegedUser) {
  // The test plays two parts. With the variable set it is the child, which makes the actual checks
  // and returns; otherwise it is the parent, which prepares the files and starts the child.
  if (const char* target = std::getenv("ZARN_CHILD_UNREADABLE")) {
    ASSERT_NE(::geteuid(), 0u);
    const std::string t = target;
    EXPECT_TRUE(zarn::file_exists(t));
    EXPECT_FALSE(zarn::verify_file_hash(t, sha_abc));
    EXPECT_THAT(diag.take(), ElementsAre("[VERIFY] Error abriendo " + t + ": Permission denied (os error 13)"));
    EXPECT_THAT(zarn::verify_file_list({{t, sha_abc}}), ElementsAre(t));
    EXPECT_THAT(zarn::verify_file_list({{t, std::nullopt}}), IsEmpty());
    EXPECT_THAT(zarn::check_files_existence({{t}}), IsEmpty());
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  // mkdtemp makes the folder accessible to its owner only; the other user needs read and search
  // rights to reach the copied binary.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const std::string secret = at("secret.pak");
  write_file(secret, "abc");
  ::chmod(secret.c_str(), 0600);
  const std::string exe = at("child-test");
  fs::copy_file("/proc/self/exe", exe);
  ::chmod(exe.c_str(), 0755);
  const std::string out = at("child-out.txt");

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Opened while still root, because the unprivileged user could not create a file in this
    // folder. The descriptor stays usable after the switch.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("ZARN_CHILD_UNREADABLE", secret.c_str(), 1);
    // Groups go first and the user ID last, since giving up root also gives up the right to change
    // groups. Code 99 reports a refused switch, and 98 below is reached only if execl returns.
    // _exit skips the exit handlers and buffered output inherited from the parent.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(99);
    ::execl(exe.c_str(), exe.c_str(), "--gtest_filter=FileChecksTest.UnreadableFileAsUnprivilegedUser", nullptr);
    ::_exit(98);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(out);
  std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status)) << output;
  if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "this machine refuses the switch to user 65534";
  if (WEXITSTATUS(status) == 98) GTEST_SKIP() << "this machine refuses to run a program from " << root;
  ASSERT_EQ(WEXITSTATUS(status), 0) << output;
  // An exit status of 0 is not enough: a filter that matches nothing, or a skipped test, ends with
  // 0 too. This line appears only if the one test really passed.
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace
