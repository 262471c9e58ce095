#pragma once
// The launcher's eight own commands: the table, argument decoding and answers.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/invoke.h"
#include "services/records.h"
#include "services/result.h"

namespace zarn {

struct CommandOutcome {
  enum class Kind { NotFound, Resolved, Rejected };
  Kind kind = Kind::NotFound;
  std::string json;  // Resolved: compact JSON of the value; Rejected: the text as a JSON string
};

// One command: its exact name and its argument keys in decoding order.
struct CommandEntry {
  std::string_view name;
  std::array<std::string_view, 2> keys;
  size_t key_count;
};

inline constexpr std::array<CommandEntry, 8> command_table{{
    {"file_exists", {"path"}, 1},
    {"query_server", {"ip", "port"}, 2},
    {"download_file", {"url", "path"}, 2},
    {"fetch_q2servers", {}, 0},
    {"verify_file_hash", {"path", "expectedHash"}, 2},
    {"verify_file_list", {"files"}, 1},
    {"fetch_server_list", {"url"}, 1},
    {"check_files_existence", {"files"}, 1},
}};

// The functions the commands call once their arguments are decoded.
struct CommandServices {
  std::function<bool(const std::string& path)> file_exists;
  std::function<Result<ServerStatus>(const std::string& ip, std::optional<uint16_t> port)> query_server;
  std::function<Result<std::string>(const std::string& url, const std::string& path)> download_file;
  std::function<Result<std::vector<ServerConfig>>()> fetch_q2servers;
  std::function<bool(const std::string& path, const std::string& expected_hash)> verify_file_hash;
  std::function<std::vector<std::string>(const std::vector<FileCheck>& files)> verify_file_list;
  std::function<Result<std::vector<ServerConfig>>(const std::string& url)> fetch_server_list;
  std::function<std::vector<std::string>(const std::vector<FilePathCheck>& files)> check_files_existence;
  // Optional: the same check over views into the parsed arguments, answering views of the
  // absent ones; spares a copy of every path. Used instead of check_files_existence when set.
  std::function<std::vector<std::string_view>(std::span<const std::string_view> paths)> check_paths_existence;
};

// The launcher's own services.
const CommandServices& launcher_services();

// Decodes, runs and encodes one call on the calling thread.
CommandOutcome run_command(std::string_view name, const plat::Payload& payload);
CommandOutcome run_command(std::string_view name, const plat::Payload& payload, const CommandServices& services);

// Why the text is not JSON as the dispatch reads argument text (integers past 64 bits are
// JSON too), or nothing.
std::optional<std::string> json_text_error(const std::string& text);

// The platform's command handler: answers the call and returns true for the eight
// commands; returns false without answering for any other name.
bool dispatch_command(plat::Invoke&& call);

}  // namespace zarn
