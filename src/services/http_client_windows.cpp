// Placeholder until the WinHTTP client lands from the w2-winsvc branch: every request fails.
#include "services/http_client.h"
namespace zarn::http {
struct Response::Impl { std::string url; };
Response::Response(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;
long Response::status() const { return 0; }
std::string Response::status_text() const { return ""; }
bool Response::success() const { return false; }
const std::string& Response::url() const { return impl_->url; }
const std::string& Response::final_url() const { return impl_->url; }
std::optional<std::string> Response::header(std::string_view) const { return std::nullopt; }
Result<std::string> Response::text() { return Result<std::string>::fail("x"); }
Result<std::uint64_t> Response::stream(const Sink&) { return Result<std::uint64_t>::fail("x"); }
Client::Client(std::string ua, Limits l) : user_agent_(std::move(ua)), limits_(l) {}
Result<Response> Client::get(const std::string&) const { return Result<Response>::fail("placeholder"); }
std::string error_text(std::string_view kind, std::optional<std::string_view> url, std::string_view cause) { return std::string(kind) + (url ? " for url (" + std::string(*url) + ")" : "") + ": " + std::string(cause); }
std::string status_text(long code) { return std::to_string(code); }
std::string decode_body(std::string_view b, std::string_view) { return std::string(b); }
const char* reason_phrase(long) { return nullptr; }
}
