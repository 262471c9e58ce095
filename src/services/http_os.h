#pragma once
// What the shared text work of the HTTP client and its per-OS transfer give each other.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/http_client.h"
#include "services/result.h"

namespace zarn::http::detail {

std::string lower_ascii(std::string_view s);
// Space and tab at the start; space, tab, CR and LF at the end.
std::string_view trim(std::string_view s);

// Bytes in a charset the system can convert (a lower-case label), to UTF-8; nothing when
// the system does not know the label.
std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset);

// The address in the normal form that goes on the wire, read as a browser reads it; or the
// builder error for one that cannot be read or is not http(s).
Result<std::string> wire_address(const std::string& url);

// What both transfers keep of a response: each one's Response::Impl is one of these.
struct ResponseState {
  std::string url;  // as requested, as the error texts name it
  std::string final_url;
  Limits limits;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the latest head, names lower-cased
  bool consumed = false;
  std::optional<std::string> sink_error;

  const std::string* find_header(std::string_view lower_name) const;
  // "Name: value" as one more header; a line without a colon is not one.
  void add_header_line(std::string_view line);
};

// Given by each transfer.
ResponseState& state(Response::Impl& impl);
const ResponseState& state(const Response::Impl& impl);
// The rest of the body through fn, which answers false to stop (then the sink's error is the
// failure); read once.
Result<std::uint64_t> read_body(Response::Impl& impl, const std::function<bool(std::string_view)>& fn);

}  // namespace zarn::http::detail
