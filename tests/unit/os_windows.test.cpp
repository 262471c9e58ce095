// The process entry's Windows layer: elevation, the own path, the re-launch, the context
// thread. Wine always reports an elevated token, so the unelevated path shows only on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/os.h"
#include "unit/windows_process.h"

namespace {

using zarn::testing::own_folder;
using zarn::testing::run_process;
using zarn::testing::under_wine;

TEST(OsWindows, ElevationAnswersTheTokensState) {
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  TOKEN_ELEVATION e{};
  DWORD len = 0;
  ASSERT_TRUE(::GetTokenInformation(token, TokenElevation, &e, sizeof e, &len));
  ::CloseHandle(token);
  EXPECT_EQ(plat::system_os().is_process_elevated(), e.TokenIsElevated != 0);
  if (under_wine()) EXPECT_TRUE(plat::system_os().is_process_elevated());
}

// A folder whose name holds letters outside ASCII, with the probe program copied into it.
class ProbeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(::CopyFileW((own_folder() + L"zarn-os-probe.exe").c_str(), exe_.c_str(), FALSE));
  }
  zarn::testing::ScratchFolder scratch_{L"zarn Jos\u00e9 \u00f1 ", false};
  const std::wstring dir_ = scratch_.path();
  const std::wstring exe_ = dir_ + L"\\zarn-os-probe.exe";
};

TEST_F(ProbeFolder, OwnPathComesAsTheSystemReportsIt) {
  const auto r = run_process(L"\"" + exe_ + L"\" exe", dir_);
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.out, plat::win::to_utf8(exe_));
}

TEST_F(ProbeFolder, RelaunchStartsTheSameProgramWithoutArguments) {
  const auto r = run_process(L"\"" + exe_ + L"\" relaunch with arguments", dir_);
  EXPECT_EQ(r.code, 0u);
  // The new instance is not waited for: look for its trace.
  const std::wstring marker = dir_ + L"\\relaunched.txt";
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(marker));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // written whole by then
  const std::string seen = zarn::testing::slurp_file(marker);
  EXPECT_EQ(seen.rfind("arguments 0", 0), 0u) << seen;
}

TEST(OsWindows, ContextThreadHasItsStackAndIsJoined) {
  ULONG_PTR low = 0, high = 0;
  DWORD thread = 0;
  std::string error;
  const bool started = plat::run_on_thread_and_join("app-context", 8u << 20, [&] {
    ::GetCurrentThreadStackLimits(&low, &high);
    thread = ::GetCurrentThreadId();
  }, &error);
  ASSERT_TRUE(started) << error;
  EXPECT_NE(thread, ::GetCurrentThreadId());
  EXPECT_GE(high - low, 8u << 20);
}

}  // namespace
