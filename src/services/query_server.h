#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "services/records.h"
#include "services/result.h"

namespace zarn {

// FF FF FF FF "status" NUL: the connectionless status request, no newline.
inline constexpr std::array<unsigned char, 11> status_request_packet = {
    0xFF, 0xFF, 0xFF, 0xFF, 's', 't', 'a', 't', 'u', 's', 0x00};
inline constexpr size_t status_reply_buffer_size = 8192;
inline constexpr std::chrono::milliseconds status_receive_timeout{3000};

Result<ServerStatus> query_server(const std::string& ip, std::optional<uint16_t> port);

// The same query with another receive time-out (tests and tools).
Result<ServerStatus> query_server(const std::string& ip, std::optional<uint16_t> port,
                                  std::chrono::milliseconds receive_timeout);

// Decodes one reply datagram (invalid UTF-8 as U+FFFD) and parses it.
ServerStatus parse_status_reply(std::string_view bytes);

// The parse of a reply text; for raw bytes the same as parse_status_reply.
ServerStatus parse_status_text(std::string_view text);

using plat::os_error_text;

namespace text {

// Trims characters of the Unicode White_Space property from both ends. Bytes that are
// not valid UTF-8 count as non-space.
std::string_view trim_unicode_space(std::string_view s);

// Optional "+", then one or more ASCII digits, no overflow.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max);

}  // namespace text
}  // namespace zarn
