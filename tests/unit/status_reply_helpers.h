/*
 * Supplies what the status reply tests share: a reply's first line, the UTF-8 bytes of U+FFFD,
 * fixture contents read as raw bytes, and a builder for expected results.
 */
#pragma once
// The status replies' helpers shared by the tests of the parse and of the query.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "services/records.h"

namespace zarn::testing_helpers {

inline const std::string kHead = "\xFF\xFF\xFF\xFFprint\n";
inline const std::string kFffd = "\xEF\xBF\xBD";

inline std::string read_testdata(const std::string& name) {
  const char* src = std::getenv("ZARN_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/tests/fixtures/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline ServerStatus status(std::string name, std::string map, uint64_t max, std::vector<std::string> players) {
  ServerStatus st;
  st.name = std::move(name);
  st.map = std::move(map);
  st.max_players = max;
  // Counted before the move below, after which the list may be empty.
  st.players = players.size();
  st.players_list = std::move(players);
  return st;
}

}  // namespace zarn::testing_helpers
