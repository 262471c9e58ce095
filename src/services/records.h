#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn {

struct ServerConfig {
  std::string ip;
  uint16_t port = 0;
  std::optional<std::string> name;
  std::optional<std::string> map;
  std::optional<uint32_t> players;
  std::optional<uint32_t> max_players;
  bool operator==(const ServerConfig&) const = default;
};

struct ServerStatus {
  std::string name;
  std::string map;
  uint64_t players = 0;
  uint64_t max_players = 0;
  uint32_t ping = 0;
  std::vector<std::string> players_list;
  bool operator==(const ServerStatus&) const = default;
};

struct FileCheck {
  std::string path;
  std::optional<std::string> hash;
  bool operator==(const FileCheck&) const = default;
};

struct FilePathCheck {
  std::string path;
  bool operator==(const FilePathCheck&) const = default;
};

inline constexpr uint16_t default_server_port = 27910;

}  // namespace zarn
