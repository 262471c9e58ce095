/*
 * Downloads a server list over HTTP, removes trailing commas from the text and parses it into
 * ServerConfig rows. The data goes from response to body, cleaned text and rows, and the first
 * step that fails ends the fetch with an error text. The cleanup has to come before the parse.
 */
#include "services/server_list.h"

#include "services/diag.h"
#include "services/download.h"
#include "services/http_client.h"

namespace zarn {
namespace {

// Every occurrence, left to right without overlap, into a fresh copy.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  // The search text must not be empty: an empty match would leave pos where it was and the loop
  // would not end.
  for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, pos)) {
    out.append(s, pos, at - pos);
    out.append(to);
    pos = at + from.size();
  }
  out.append(s, pos);
  return out;
}

}  // namespace

std::string clean_server_list_text(std::string_view text) {
  // A comma and a tab before "}" is deliberately not among them.
  static constexpr std::string_view replacements[][2] = {
      {",]", "]"},     {", ]", "]"}, {",\n]", "]"}, {",\r\n]", "]"}, {",\t]", "]"},
      {",}", "}"},     {", }", "}"}, {",\n}", "}"}, {",\r\n}", "}"},
  };
  std::string s(text);
  // Each pattern gets one pass and its output is not scanned again, so ",,]" becomes ",]" and
  // keeps one comma.
  for (const auto& r : replacements) s = replace_all(s, r[0], r[1]);
  return s;
}

Result<std::vector<ServerConfig>> fetch_server_list(const std::string& url) {
  using R = Result<std::vector<ServerConfig>>;
  diag::line("Fetching server list from: " + url);
  http::Client client(launcher_user_agent);
  auto head = client.get(url);
  if (!head.ok()) return R::fail(head.error());
  http::Response& res = head.value();
  if (!res.success()) return R::fail("Server returned status: " + res.status_text());
  auto body = res.text();
  if (!body.ok()) return R::fail(body.error());
  const std::string cleaned = clean_server_list_text(body.value());
  auto rows = server_config_list_from_json(cleaned);
  // The position in the parser's error counts in the cleaned text, so that text is quoted.
  if (!rows.ok()) return R::fail("JSON Error: " + rows.error() + " in text: " + cleaned);
  diag::line("Fetched " + std::to_string(rows.value().size()) + " servers successfully.");
  return std::move(rows.value());
}

}  // namespace zarn
