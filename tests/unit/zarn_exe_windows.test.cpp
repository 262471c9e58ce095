// zarn.exe as built: its resources as Windows reads them, its linking, and its run, which
// ends where the window would open.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "unit/windows_process.h"

namespace {

using zarn::testing::own_folder;

// Checks the built zarn.exe, taken from the test program's own folder, by its resources, its
// headers and imports, and a real run. The Resources fixture maps the file as data for each of its
// tests, and its helpers read through module_, so they work between SetUp and TearDown. The
// version test also asks the version API by path, and the ZarnExe tests do without the fixture,
// reading the raw file or starting the program.
std::wstring exe_path() { return own_folder() + L"" ZARN_EXE_NAME; }

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    // These flags map the file for its resources alone: none of its code runs and its DLLs are not
    // loaded.
    module_ = ::LoadLibraryExW(exe_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << ::GetLastError();
  }
  void TearDown() override { ::FreeLibrary(module_); }

  // Copies a resource out of the mapped module, so the string stays valid after TearDown. A
  // resource that is not found gives an empty string.
  std::string bytes(LPCWSTR type, LPCWSTR name) {
    HRSRC r = ::FindResourceW(module_, name, type);
    if (!r) return {};
    HGLOBAL g = ::LoadResource(module_, r);
    return std::string(static_cast<const char*>(::LockResource(g)), ::SizeofResource(module_, r));
  }
  // The callback captures nothing, as a Windows callback must, so the vector's address travels
  // through the LONG_PTR argument.
  std::vector<ULONG_PTR> ids(LPCWSTR type) {
    std::vector<ULONG_PTR> out;
    ::EnumResourceNamesW(
        module_, type,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR p) -> BOOL {
          // A resource named by a string is recorded as all ones, so it still shows up and breaks
          // the comparison with the expected numbers.
          reinterpret_cast<std::vector<ULONG_PTR>*>(p)->push_back(
              IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : ~ULONG_PTR{0});
          return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&out));
    return out;
  }

  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
// Packing to 2 makes this the 14 bytes stored in the file: 4 + 4 + 4 + 2. With default alignment
// it would be padded to 16 and the entries after the first would be misread.
struct GroupEntry {  // GRPICONDIRENTRY
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD size;
  WORD id;
};
#pragma pack(pop)

// PNG stores its numbers high byte first: 00 00 01 00 gives 256. The bytes are read as unsigned,
// so values from 0x80 up are not sign-extended. The caller makes sure that four bytes exist at the
// offset.
uint32_t be32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

TEST_F(Resources, IconGroupOfSixPngImages) {
  EXPECT_EQ(ids(RT_GROUP_ICON), std::vector<ULONG_PTR>{32512});
  const std::string group = bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u);
  WORD count = 0;
  std::memcpy(&count, group.data() + 4, 2);
  ASSERT_EQ(count, 6);
  // A 6-byte header and six entries of 14 bytes: 90 in all.
  ASSERT_EQ(group.size(), 6 + 6 * sizeof(GroupEntry));
  const std::string ico = zarn::testing::slurp_file(plat::win::to_wide(ZARN_ICON_FILE));
  const unsigned sizes[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    GroupEntry e;
    std::memcpy(&e, group.data() + 6 + i * sizeof e, sizeof e);
    // The width is a single byte, so 256 is stored as 0, which the remainder yields.
    EXPECT_EQ(e.width, sizes[i] % 256) << i;
    EXPECT_EQ(e.bit_count, 32) << i;
    const std::string image = bytes(RT_ICON, MAKEINTRESOURCEW(e.id));
    ASSERT_EQ(image.size(), e.size) << i;
    // Covers the fixed offsets read below, the last of which is 25.
    ASSERT_GT(image.size(), 26u);
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n") << i;
    EXPECT_EQ(be32(image, 16), sizes[i]) << i;  // IHDR width
    EXPECT_EQ(be32(image, 20), sizes[i]) << i;  // and height
    EXPECT_EQ(image[24], 8) << i;               // 8 bits per channel,
    EXPECT_EQ(image[25], 6) << i;               // RGBA: 32 bits a pixel
    // The image as the icon file holds it, byte for byte.
    DWORD size = 0, offset = 0;
    // Entries in the icon file take 16 bytes, with the size at 8 and the offset at 12; for the
    // second image these lie at 30 and 34. Both lists therefore have to be in the same order.
    std::memcpy(&size, ico.data() + 6 + 16 * i + 8, 4);
    std::memcpy(&offset, ico.data() + 6 + 16 * i + 12, 4);
    EXPECT_EQ(image, ico.substr(offset, size)) << i;
  }
}

std::wstring version_text(const std::vector<char>& info, const std::wstring& name) {
  void* p = nullptr;
  UINT len = 0;
  if (!::VerQueryValueW(info.data(), (L"\\StringFileInfo\\040904b0\\" + name).c_str(), &p, &len) || len == 0) return L"<none>";
  return std::wstring(static_cast<const wchar_t*>(p), len - 1);
}

TEST_F(Resources, VersionBlock) {
  EXPECT_EQ(ids(RT_VERSION), std::vector<ULONG_PTR>{1});
  const std::wstring exe = exe_path();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);  // .1.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
  EXPECT_EQ(version_text(info, L"FileDescription"), L"zarn");
  EXPECT_EQ(version_text(info, L"ProductName"), L"zarn");
  EXPECT_EQ(version_text(info, L"FileVersion"), L"0.1.0");
  EXPECT_EQ(version_text(info, L"ProductVersion"), L"0.1.0");
  EXPECT_NE(version_text(info, L"CompanyName"), L"<none>");
}

TEST_F(Resources, ManifestAsksOnlyForCommonControlsSix) {
  EXPECT_EQ(ids(RT_MANIFEST), std::vector<ULONG_PTR>{1});
  const std::string m = bytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
  EXPECT_NE(m.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos) << m;
  // The first and the last match coincide when the tag occurs no more than once.
  EXPECT_EQ(m.find("<dependentAssembly>"), m.rfind("<dependentAssembly>")) << "one dependency";
  EXPECT_EQ(m.find("requestedExecutionLevel"), std::string::npos) << m;
  EXPECT_EQ(m.find("trustInfo"), std::string::npos) << m;
}

TEST(ZarnExe, WindowedAndSelfContained) {
  const std::string image = zarn::testing::slurp_file(exe_path());
  ASSERT_GT(image.size(), 0x200u);
  LONG pe = 0;
  // The DOS header keeps the file offset of the PE headers at 0x3C. They are copied out, since
  // that place in the string need not be aligned for the structure.
  std::memcpy(&pe, image.data() + 0x3C, 4);
  IMAGE_NT_HEADERS64 nt;
  std::memcpy(&nt, image.data() + pe, sizeof nt);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  // Statically linked: none of the compiler's run-time DLLs is imported.
  for (const char* dll : {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"})
    EXPECT_EQ(image.find(dll), std::string::npos) << dll;
}

TEST(ZarnExe, ElevatedRunEndsWhereTheWindowWouldOpen) {
  // Wine's token is elevated, so this is the elevated path: assembly, the context on its
  // thread, then the platform's set-up, which has no window in this build.
  const auto r = zarn::testing::run_process(L"\"" + exe_path() + L"\"", own_folder().substr(0, own_folder().size() - 1));
  // run_process leaves 0xFFFFFFFF when a program cannot be started, so 101 also shows that this
  // one ran.
  EXPECT_EQ(r.code, 101u);
  // The output file is read in binary, so this also requires a bare newline at the end, without a
  // carriage return.
  EXPECT_EQ(r.err, "Failed to setup app: the window and its web view are not part of this build of the launcher\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
