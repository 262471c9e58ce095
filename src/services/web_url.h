#pragma once
// Reading an address the way a browser does, so that what a page or a manifest may hold (a
// space in a path, "HTTP://", "http:\\host", "127.1") reaches the network in the one form
// every HTTP library accepts.
#include <string>
#include <string_view>

#include "services/result.h"

namespace zarn::http {

struct WebUrl {
  std::string scheme;  // lower case
  std::string href;    // the whole serialised form; for http and https without the fragment
};

// The scheme and, for http and https, the normalised address: host in lower case (IPv4 and
// IPv6 in their canonical forms), default port dropped, dot segments resolved, and the
// characters that may not appear raw percent-encoded. Other schemes are only recognised.
// Fails with the reason ("relative URL without a base", "invalid port number", ...).
Result<WebUrl> parse_web_url(std::string_view input);

}  // namespace zarn::http
