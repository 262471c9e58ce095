/*
 * Runs download_file against a loopback HTTP server and checks the returned text, the bytes on
 * disk and what else was left behind. The fixture makes a fresh scratch folder the working
 * directory, where relative target paths land, and its routes serve a good body, redirects, errors
 * and broken transfers. The working directory belongs to the whole process, so these tests cannot
 * run at the same time as others in one process.
 */
#include "services/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "unit/loopback_server.h"
#include "unit/private_mounts.h"
#include "unit/digest.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string md5_hex(const std::string& data) { return zarn::testing::hex_digest(data, EVP_md5()); }

// A file that cannot be opened reads as an empty string, with no error. A test that expects an
// empty file needs another check, such as fs::file_size, which throws when the file is missing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every entry below `dir`, relative, sorted: shows stray temporary files too.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

using zarn::testing::private_mounts;

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zarn-download-XXXXXX";
    root = ::mkdtemp(tmpl);
    before = fs::current_path();
    fs::current_path(root);  // the game folder

    body = std::string(300000, '\0');
    // i * 7 alone repeats every 256 bytes; the shift moves the pattern on by one every 512. Byte 0
    // is 0 and byte 512 is 3584 + 1, which is 1 as a char, so a lost block changes the content and
    // the MD5.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + (i >> 9));
    auto& s = srv.server();
    s.Get("/file.pak", [&](const httplib::Request& req, httplib::Response& res) {
      // Counts requests for this route alone; atomic because the handler runs on a server thread
      // and the test reads it from its own.
      ++hits;
      agent = req.get_header_value("User-Agent");
      res.set_content(body, "application/octet-stream");
    });
    s.Get("/empty", [&](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    s.Get("/missing", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file.pak", 302); });
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/f", 302); });
    // Announces all 300000 bytes but sends 1000, so the client can tell from the length that the
    // body is incomplete.
    s.Get("/cut", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body.size(), "application/octet-stream", [&](size_t, size_t, httplib::DataSink& sink) {
        sink.write(body.data(), 1000);
        return false;  // drops the connection after 1000 bytes
      });
    });
    s.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body.size(), "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
        // The first call, at offset 0, sends 1000 bytes at once, so the transfer is already under
        // way when the next call, at offset 1000, holds back the rest.
        if (offset > 0) srv.stall(5s);
        sink.write(body.data(), 1000);
        return true;
      });
    });
    srv.start();
  }
  void TearDown() override {
    srv.stop();
    // Leaves the folder before deleting it: otherwise the process would stand in a removed
    // directory and fs::current_path() in the next SetUp would throw.
    fs::current_path(before);
    std::string cmd = "rm -rf '" + root.string() + "'";  // copes with paths past PATH_MAX
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }

  // Builds the expected message from the file on disk, which ties the reported MD5 to what was
  // stored and not to what was sent. Call it only after a successful download: fs::canonical
  // throws when the file does not exist.
  std::string stored_text(const std::string& rel) const {
    return "Descargado en: " + fs::canonical(root / rel).string() + ", MD5: " + md5_hex(read_file(root / rel));
  }

  zarn::testing::LoopbackServer srv;
  fs::path root, before;
  std::string body, agent;
  std::atomic<int> hits{0};
  // Both limits lie below the 5 s used by /stall, so that route ends in a timeout and not in a
  // late body.
  zarn::http::Limits short_limits{2s, 800ms};
};

TEST_F(DownloadTest, StoresFilesAndReportsFullPathAndMd5) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"nested folders created", "zarn/textures/e1u1/metal 1#.wal"},
      {"bare file name", "pak9.pak"},
      {"folder that exists", "zarn/textures/other.wal"},
  };
  // The order matters: the first case creates zarn/textures, which the third then finds present.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = zarn::download_file(srv.url("/file.pak"), c.path);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(root / c.path), body);
    EXPECT_EQ(r.value(), "Descargado en: " + (fs::canonical(root) / c.path).string() + ", MD5: " + md5_hex(body));
  }
  EXPECT_EQ(agent, "ZarnLauncher/1.0");
  // Nothing but the stored files and their folders.
  EXPECT_THAT(tree(root), ::testing::ElementsAre("pak9.pak", "zarn", "zarn/textures", "zarn/textures/e1u1",
                                                 "zarn/textures/e1u1/metal 1#.wal", "zarn/textures/other.wal"));
}

TEST_F(DownloadTest, NameAtTheLengthLimit) {
  const std::string name = "zarn/" + std::string(251, 'n') + ".pak";  // 255 bytes, the most a name may have
  // A temporary name built by adding a suffix to this one would be too long to create, so such a
  // scheme fails here.
  auto r = zarn::download_file(srv.url("/file.pak"), name);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(root / name), body);
  EXPECT_THAT(tree(root / "zarn"), ::testing::ElementsAre(name.substr(5)));
}

TEST_F(DownloadTest, ReplacesAPresentFileWhole) {
  // Longer than the new body: writing over it in place without truncating would leave 200000 old
  // bytes at the end.
  std::ofstream(root / "pak0.pak") << std::string(500000, 'o');
  auto r = zarn::download_file(srv.url("/file.pak"), "pak0.pak");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(root / "pak0.pak"), body);
  EXPECT_EQ(r.value(), stored_text("pak0.pak"));
}

// The body never goes into a FIFO or a device at the path (nor waits on one): the stored file
// takes its place.
TEST_F(DownloadTest, ReplacesAFifoOrADeviceAtThePath) {
  fs::create_directories(root / "zarn");
  ASSERT_EQ(::mkfifo("zarn/fifo.pak", 0644), 0);
  std::vector<std::string> paths = {"zarn/fifo.pak"};
  // Making a device node needs privileges. Where it is refused, the test goes on with the FIFO
  // alone.
  if (::mknod("zarn/null.pak", S_IFCHR | 0666, ::makedev(1, 3)) == 0) paths.push_back("zarn/null.pak");
  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    auto r = zarn::download_file(srv.url("/file.pak"), p);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / p)));
    EXPECT_EQ(read_file(root / p), body);
    EXPECT_EQ(r.value(), stored_text(p));
  }
}

TEST_F(DownloadTest, EmptyBodyStoresEmptyFile) {
  auto r = zarn::download_file(srv.url("/empty"), "zarn/empty.cfg");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fs::file_size(root / "zarn/empty.cfg"), 0u);
  EXPECT_EQ(r.value(), "Descargado en: " + fs::canonical(root / "zarn/empty.cfg").string() +
                           ", MD5: d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(DownloadTest, DigestIsLowerCaseAnd32Digits) {
  auto r = zarn::download_file(srv.url("/file.pak"), "x.bin");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(std::regex_match(r.value(), std::regex(R"(Descargado en: /.*/x\.bin, MD5: [0-9a-f]{32})"))) << r.value();
}

TEST_F(DownloadTest, FollowsRedirects) {
  auto r = zarn::download_file(srv.url("/moved"), "zarn/moved.pak");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(root / "zarn/moved.pak"), body);
}

// Failures before the status test leave the disk untouched: no folder, no file.
TEST_F(DownloadTest, FailuresBeforeTheBodyTouchNothing) {
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(zarn::testing::LoopbackServer::closed_port()) + "/f";
  struct Case {
    const char* name;
    std::string url, error;
  } cases[] = {
      {"404", srv.url("/missing"), "Error en servidor: 404 Not Found"},
      {"redirect to ftp", srv.url("/to-ftp"),
       "error following redirect for url (" + srv.url("/to-ftp") + "): URL scheme is not allowed"},
      {"refused", refused, "error sending request for url (" + refused + "): Connection refused"},
      {"not http", "ftp://127.0.0.1/f", "builder error for url (ftp://127.0.0.1/f): URL scheme is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // None of the folders in this path exist, so creating them too early would show up in the tree
    // below.
    auto r = zarn::download_file(c.url, "zarn/maps/new/q2dm1.bsp", short_limits);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_THAT(tree(root), ::testing::IsEmpty());
  }
}

// A cut or stalled body fails, leaves no file at the path (it would pass the existence check
// later) and keeps a present file as it was.
TEST_F(DownloadTest, BrokenBodyLeavesNoPartialFile) {
  fs::create_directories(root / "zarn");
  std::ofstream(root / "zarn/kept.pak") << "old content";
  struct Case {
    const char* name;
    const char* url;
    const char* path;
    std::string error_prefix;
  } cases[] = {
      {"cut, new file", "/cut", "zarn/new.pak", "error decoding response body for url (" + srv.url("/cut") + "): "},
      {"cut, present file", "/cut", "zarn/kept.pak", "error decoding response body for url (" + srv.url("/cut") + "): "},
      {"stalled", "/stall", "zarn/new.pak",
       "error decoding response body for url (" + srv.url("/stall") + "): operation timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = zarn::download_file(srv.url(c.url), c.path, short_limits);
    ASSERT_FALSE(r.ok());
    // Only a prefix is compared, because the reason given after a cut connection is left open; for
    // the stall the prefix includes the reason itself.
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    EXPECT_THAT(tree(root), ::testing::ElementsAre("zarn", "zarn/kept.pak"));
    EXPECT_EQ(read_file(root / "zarn/kept.pak"), "old content");
  }
}

TEST_F(DownloadTest, RefusesPathsOutsideTheGameFolder) {
  // Refused here too, although several of these are ordinary file names on Linux. The bytes C2 B9
  // are a superscript one in UTF-8, which Windows accepts as the digit of a device name.
  const char* paths[] = {"../escape.pak", "zarn/../../escape.pak", "..", "zarn/..", "/tmp/zarn-abs.pak",
                         "\\zarn\\x.pak", "zarn\\..\\..\\x.pak", "C:\\Windows\\x.dll", "c:x.pak", "",
                         // what Windows reads as a stream, a device, a climb or a wildcard
                         "zarn/pak0.pak:hidden", "zarn/nul.txt", "CON", "zarn/Com1.pak", "zarn/lpt\xC2\xB9",
                         "zarn/.. /x.pak", "zarn/.../x.pak", "zarn/maps./x.bsp", "zarn/x.pak ", "zarn/*.pak",
                         "zarn/a?.pak", "zarn/a\x01.pak"};
  std::vector<std::string> refused(std::begin(paths), std::end(paths));
  // The length is given because construction from a plain literal stops at the NUL: 13 characters,
  // the NUL and 5 more make 19.
  refused.push_back(std::string("zarn/pak0.pak\0.part", 19));  // would write zarn/pak0.pak
  for (const auto& p : refused) {
    auto r = zarn::download_file(srv.url("/file.pak"), p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), "Ruta no permitida: " + p);
  }
  // Has to be read before the accepted paths below, which do reach the server. Zero shows that the
  // refusal comes before any request to /file.pak.
  EXPECT_EQ(hits, 0);
  EXPECT_FALSE(fs::exists("/tmp/zarn-abs.pak"));
  EXPECT_THAT(tree(root), ::testing::IsEmpty());
  // Dots inside a name are no parent segment, and a device name inside a longer name is none.
  for (const char* p : {"zarn/..a/b..pak", "zarn/./console.pak", "zarn/com10/nul_.pak", "zarn/.cfg"}) {
    // COM and LPT device names take a single digit, so com10 is an ordinary name, as are console
    // and nul_.
    auto r = zarn::download_file(srv.url("/file.pak"), p);
    EXPECT_TRUE(r.ok()) << p << ": " << r.error();
  }
}

TEST_F(DownloadTest, WithoutCanonicalFormTheGivenPathIsShown) {
  // A working folder deeper than PATH_MAX: relative writes work, realpath cannot answer.
  const std::string seg(200, 'd');
  size_t depth = 0;
  while (fs::current_path().string().size() <= PATH_MAX) {
    // Goes down one relative step at a time, as a full path this long could not be passed to the
    // system. Each level adds 201 characters: from a root of 25, level 20 gives 4045 and level 21
    // gives 4246, past the Linux PATH_MAX of 4096.
    fs::create_directory(seg);
    fs::current_path(seg);
    ++depth;
  }
  ASSERT_GT(depth, 0u);
  auto r = zarn::download_file(srv.url("/file.pak"), "deep.pak");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "Descargado en: deep.pak, MD5: " + md5_hex(body));
  fs::current_path(root);
}

TEST_F(DownloadTest, ReadOnlyFolder) {
  if (!private_mounts()) GTEST_SKIP() << "this machine allows no private mount namespace";
  fs::create_directories(root / "zarn/pics");
  std::ofstream(root / "zarn/pics/old.pcx") << "old";
  ASSERT_EQ(::mount((root / "zarn").c_str(), (root / "zarn").c_str(), nullptr, MS_BIND, nullptr), 0);
  // A bind mount ignores the read-only flag when it is made, so a second call sets it. A read-only
  // mount also stops root, which permission bits would not.
  ASSERT_EQ(::mount(nullptr, (root / "zarn").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  for (const char* p : {"zarn/pics/new.pcx", "zarn/pics/old.pcx", "zarn/sub/new.pcx"}) {
    auto r = zarn::download_file(srv.url("/file.pak"), p, short_limits);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), "Read-only file system (os error 30)") << p;
  }
  EXPECT_EQ(read_file(root / "zarn/pics/old.pcx"), "old");
  ::umount((root / "zarn").c_str());
  EXPECT_THAT(tree(root / "zarn"), ::testing::ElementsAre("pics", "pics/old.pcx"));
}

TEST_F(DownloadTest, FullDisk) {
  if (!private_mounts()) GTEST_SKIP() << "this machine allows no private mount namespace";
  fs::create_directories(root / "zarn");
  // 64 KiB cannot hold the body of 300000 bytes, so storing it has to fail.
  ASSERT_EQ(::mount("tmpfs", (root / "zarn").c_str(), "tmpfs", 0, "size=64k"), 0);
  auto r = zarn::download_file(srv.url("/file.pak"), "zarn/big.pak", short_limits);
  ASSERT_FALSE(r.ok());
  // The tree has to be read while the tmpfs is still mounted: unmounting throws its content away
  // and would hide a leftover.
  EXPECT_EQ(r.error(), "No space left on device (os error 28)");
  // The partial temporary file is gone too, so the space is free again.
  EXPECT_THAT(tree(root / "zarn"), ::testing::IsEmpty());
  ::umount((root / "zarn").c_str());
}

}  // namespace
