#pragma once
// Blocking HTTP(S) client on libcurl: one Client per command call.
//
//   zarn::http::Client client(zarn::launcher_user_agent);
//   auto head = client.get(url);                 // waits for the final response head
//   if (!head.ok()) return fail(head.error());   // "error sending request for url (...): ..."
//   if (!head.value().success()) return fail("... " + head.value().status_text());
//   auto body = head.value().text();             // or .stream(sink) for large bodies
//
// Redirects are followed (http and https only, also after a redirect), the environment's
// proxy variables apply, HTTPS is verified against the system's certificate store.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/result.h"

namespace zarn::http {

// Standard reason phrase of a status code, or nullptr when it has none.
const char* reason_phrase(long code);

// "<code> <reason phrase>", or "<code> <unknown status code>" for a code without one.
std::string status_text(long code);

// Kinds of failure, the first part of an error text.
inline constexpr const char* kind_build = "error building client";
inline constexpr const char* kind_builder = "builder error";
inline constexpr const char* kind_send = "error sending request";
inline constexpr const char* kind_redirect = "error following redirect";
inline constexpr const char* kind_body = "error decoding response body";

// "<kind> for url (<url>): <cause>"; without a url: "<kind>: <cause>".
std::string error_text(std::string_view kind, std::optional<std::string_view> url, std::string_view cause);

// Body bytes to UTF-8 text by the charset the Content-Type names (UTF-8 when it names none
// or an unknown one); invalid sequences become U+FFFD.
std::string decode_body(std::string_view bytes, std::string_view content_type);

struct Limits {
  std::chrono::milliseconds head{30000};  // from sending the request to the final response head
  std::chrono::milliseconds body{30000};  // from the head to the end of the body
};

// Receives the body in chunks. Return an error text to stop the transfer; that text becomes
// the failure of stream() unchanged.
using Sink = std::function<std::optional<std::string>(std::string_view chunk)>;

class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  long status() const;
  std::string status_text() const;  // as http::status_text(status())
  bool success() const;             // 200 to 299
  const std::string& url() const;   // the requested url, as used in error texts
  const std::string& final_url() const;
  // Header of the final response (name case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;

  // The rest of the body, decoded to text. Only one of text() and stream() may be called.
  Result<std::string> text();
  // The rest of the body through the sink, in bounded memory; answers the byte count.
  Result<std::uint64_t> stream(const Sink& sink);

  struct Impl;
  explicit Response(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class Client {
 public:
  explicit Client(std::string user_agent, Limits limits = {});

  // Sends a GET and waits for the final response head; no body has been read yet.
  Result<Response> get(const std::string& url) const;

 private:
  std::string user_agent_;
  Limits limits_;
};

}  // namespace zarn::http
