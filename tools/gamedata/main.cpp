// zarn-gamedata: writes the compiled-in manifest, or a game folder that matches it.
//   zarn-gamedata manifest [FILE]                         (standard output without FILE)
//   zarn-gamedata folder DIR [--sparse] [--missing-every=N]
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "gamedata/gamedata.h"

namespace gd = zarn::gamedata;

// Chooses between printing the manifest and writing a game folder, and turns every standard
// exception into one line on standard error with exit code 1. Arguments that fit neither form
// print the usage text and give 2.
int main(int argc, char** argv) {
  try {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "manifest" && argc <= 3) {
      const std::string text = gd::manifest_text(gd::make_manifest());
      if (argc == 3) {
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << text;
        // The stream keeps its error state, so this one test covers a failed open, a failed write
        // and a failed flush.
        if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
      } else {
        std::cout << text;
      }
      return 0;
    }
    if (cmd == "folder" && argc >= 3) {
      gd::Fill fill = gd::Fill::Empty;
      // Zero means that no file is left out.
      unsigned long every = 0;
      for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sparse") == 0)
          fill = gd::Fill::Sparse;
        else if (std::strncmp(argv[i], "--missing-every=", 16) == 0)
          every = std::stoul(argv[i] + 16);
        else
          throw std::runtime_error(std::string("unknown option ") + argv[i]);
      }
      // With N = 3 the entries 2, 5, 8 and so on are left out. The test for zero comes first
      // because i % 0 is undefined. The executable counts like the others: it has index 20011, so
      // N = 4 drops it too.
      gd::write_game_folder(argv[2], gd::make_manifest(), fill,
                            [every](std::size_t i) { return every > 0 && i % every == every - 1; });
      return 0;
    }
    std::fprintf(stderr,
                 "usage: zarn-gamedata manifest [FILE]\n"
                 "       zarn-gamedata folder DIR [--sparse] [--missing-every=N]\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zarn-gamedata: %s\n", e.what());
    return 1;
  }
}
