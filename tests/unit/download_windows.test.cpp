// The download on Windows (run under wine): long paths, both separators, a target that
// another program holds, and what stays on disk.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "services/download.h"
#include "unit/windows_process.h"
#include "unit/winsock_http_server.h"

namespace {

namespace fs = std::filesystem;

const std::string body = "zarn pak contents\n";
// The MD5 expected for body; the two constants have to change together.
const std::string body_md5 = "da15ca1a45d5d5c06c6db41688b2e929";

class DownloadWindows : public ::testing::Test {
 protected:
  // Gives the same body for any request path, so the file name in the URLs below has no effect on
  // the answer.
  DownloadWindows() : srv_([](const std::string&, zarn::testing::WinsockHttpServer::Conn& c) { c.answer(200, "OK", body); }) {}
  // Every entry below the game folder, "/"-separated and relative.
  std::vector<std::string> tree() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(L"\\\\?\\" + root_)) {
      // Cuts off the 4 characters of the extended-length prefix, the root and one separator. With
      // C:\t as the root that is 4 + 4 + 1 = 9, which leaves zarn for the entry zarn. A root that
      // ended in a separator would cost each entry its first letter.
      std::string rel = plat::win::to_utf8(e.path().wstring().substr(4 + root_.size() + 1));
      for (char& c : rel)
        if (c == '\\') c = '/';
      out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  zarn::testing::WinsockHttpServer srv_;
  zarn::testing::ScratchFolder scratch_{L"zarn-download-", true};
  // Has to stay below scratch_, since members are initialised in declaration order and this one
  // reads it.
  const std::wstring root_ = scratch_.path();
};

TEST_F(DownloadWindows, StoresBelowPathsPastTheClassicLimit) {
  std::string dir = "zarn";
  for (char c = 'a'; c < 'f'; ++c) dir += (c % 2 ? "/" : "\\") + std::string(60, c);
  const std::string path = dir + "/pak0.pak";
  ASSERT_GT(root_.size() + path.size(), 300u);
  const auto r = zarn::download_file(srv_.url("/pak0.pak"), path);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string prefix = "Descargado en: ";
  ASSERT_EQ(r.value().rfind(prefix, 0), 0u) << r.value();
  const std::string full = r.value().substr(prefix.size(), r.value().find(", MD5: ") - prefix.size());
  if (full == path) {
    // Wine's GetFinalPathNameByHandleW gives no form past 260 characters: the given path stands.
    EXPECT_TRUE(zarn::testing::under_wine());
  } else {
    EXPECT_EQ(full.rfind("\\\\?\\", 0), 0u) << full;
    EXPECT_TRUE(full.ends_with("\\pak0.pak")) << full;
  }
  EXPECT_TRUE(r.value().ends_with(", MD5: " + body_md5)) << r.value();
  std::wstring on_disk = L"\\\\?\\" + root_ + L"\\" + plat::win::to_wide(path);
  std::replace(on_disk.begin(), on_disk.end(), L'/', L'\\');  // the extended form takes "\" alone
  EXPECT_EQ(zarn::testing::slurp_file(on_disk), body);

  // A short path is named by its extended-length canonical form.
  const auto s = zarn::download_file(srv_.url("/pak0.pak"), "quake2.exe");
  ASSERT_TRUE(s.ok()) << s.error();
  // Matches only if root_ is already in canonical form, with no short 8.3 names or links in it.
  EXPECT_EQ(s.value(), "Descargado en: \\\\?\\" + plat::win::to_utf8(root_) + "\\quake2.exe, MD5: " + body_md5);
}

TEST_F(DownloadWindows, TargetHeldByAnotherProgramRejectsAndLeavesItWhole) {
  fs::create_directories(L"zarn");
  {
    // The block closes this stream before the next open; a handle still open here would make the
    // exclusive CreateFileW fail.
    std::ofstream(fs::path(L"zarn\\pak0.pak"), std::ios::binary) << "old";
  }
  // As a running game holds its files: no sharing at all.
  HANDLE held = ::CreateFileW(L"zarn\\pak0.pak", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto r = zarn::download_file(srv_.url("/pak0.pak"), "zarn/pak0.pak");
  ::CloseHandle(held);
  ASSERT_FALSE(r.ok());
  // 32 is a sharing violation and 5 is access denied; either counts as the held file refusing to
  // be replaced.
  EXPECT_TRUE(r.error().ends_with(" (os error 32)") || r.error().ends_with(" (os error 5)")) << r.error();
  EXPECT_EQ(tree(), (std::vector<std::string>{"zarn", "zarn/pak0.pak"})) << "no partial file left";
  // Can be read only after CloseHandle, because the held handle shares nothing.
  EXPECT_EQ(zarn::testing::slurp_file(L"zarn\\pak0.pak"), "old");
}

TEST_F(DownloadWindows, FileWhereAFolderShouldBe) {
  {
    std::ofstream(fs::path(L"zarn"), std::ios::binary) << "not a folder";
  }
  const auto r = zarn::download_file(srv_.url("/pak0.pak"), "zarn/maps/q2dm1.bsp");
  ASSERT_FALSE(r.ok());
  // Only the shape of the message is checked; the error number is left open.
  EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
  EXPECT_EQ(tree(), std::vector<std::string>{"zarn"});
}

}  // namespace
