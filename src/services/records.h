#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/result.h"

namespace simdjson::dom {
class element;
class object;
class array;
}  // namespace simdjson::dom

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

// Compact JSON, members in field order, null for an absent value; appended to out.
void server_config_to_json(std::string& out, const ServerConfig& c);
void server_config_list_to_json(std::string& out, const std::vector<ServerConfig>& list);
void server_status_to_json(std::string& out, const ServerStatus& s);

// From JSON text (object form or six-element array form). Errors end with
// " at line <l> column <c>".
Result<ServerConfig> server_config_from_json(std::string_view text);
// The text of a JSON server list: one array of rows, only white space around it.
Result<std::vector<ServerConfig>> server_config_list_from_json(std::string_view text);

// From the page's parsed arguments; errors carry no position.
Result<FileCheck> file_check_from_object(const simdjson::dom::object& o);
Result<FileCheck> file_check_from_array(const simdjson::dom::array& a);
Result<FilePathCheck> file_path_check_from_object(const simdjson::dom::object& o);
Result<FilePathCheck> file_path_check_from_array(const simdjson::dom::array& a);
// Any element: an object or an array goes to the reader above, anything else fails.
Result<FileCheck> file_check_from_value(const simdjson::dom::element& e);
Result<FilePathCheck> file_path_check_from_value(const simdjson::dom::element& e);
// The same decode without a copy: the path as a view into the parsed document, valid while
// the document lives.
Result<std::string_view> file_path_check_path_from_value(const simdjson::dom::element& e);
// A whole list of FilePathCheck entries, in order, appended to out as such views; the first
// failing entry's error otherwise.
std::optional<std::string> file_path_check_paths_from_list(const simdjson::dom::array& list,
                                                           std::vector<std::string_view>& out);

constexpr std::string_view server_config_expected_text() { return "struct ServerConfig"; }
constexpr std::string_view file_check_expected_text() { return "struct FileCheck"; }
constexpr std::string_view file_path_check_expected_text() { return "struct FilePathCheck"; }

}  // namespace zarn
