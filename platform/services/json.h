#pragma once
// Small JSON and Base64 helpers of the platform services (the platform shares no code with
// the application that runs on it).
#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/invoke.h"
#include "platform/json.h"

namespace plat::services::json {

std::string base64_encode(std::string_view bytes);
// Nothing for text that is not standard Base64 (padding optional).
std::optional<std::string> base64_decode(std::string_view text);

// A parsed call argument. Holds its own parser, so one per call.
class Args {
 public:
  // Fails (valid() false) when the payload is raw bytes or not a JSON object.
  explicit Args(const Payload& payload);
  bool valid() const { return valid_; }
  // Nothing when the key is absent or null. A value of another type also gives nothing and
  // is remembered: error() then names the first such key.
  std::optional<std::string> str(std::string_view key);
  std::optional<uint64_t> u64(std::string_view key);
  std::optional<bool> boolean(std::string_view key);
  std::optional<std::vector<std::string>> strings(std::string_view key);
  std::optional<simdjson::dom::element> get(std::string_view key);
  // "invalid args `<key>` for command `<command>`: <what>" for the first bad key, or nothing.
  std::optional<std::string> error(std::string_view command) const;
  // Marks a required key as missing.
  void require(std::string_view key);

 private:
  void bad(std::string_view key, std::string_view what);
  simdjson::dom::parser parser_;
  simdjson::dom::object obj_;
  bool valid_ = false;
  std::string bad_key_, bad_what_;
};

}  // namespace plat::services::json
