// zarn-os-probe: the Windows OS layer seen from a process of its own (tests).
//   zarn-os-probe exe        prints the running executable's path
//   zarn-os-probe relaunch   starts itself again through the elevated re-launch
//   zarn-os-probe            (as re-launched) writes "relaunched.txt": its argument count
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/os.h"

int main(int argc, char** argv) {
  plat::Os& os = plat::system_os();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exe") {
    const auto exe = os.current_exe();
    if (!exe) return 1;
    std::fwrite(exe->data(), 1, exe->size(), stdout);
    return 0;
  }
  if (mode == "relaunch") {
    const auto exe = os.current_exe();
    if (!exe) return 1;
    os.relaunch_elevated(*exe);
    return 0;
  }
  std::ofstream("relaunched.txt") << "arguments " << argc - 1 << (os.is_process_elevated() ? " elevated" : "");
  return 0;
}
