// The HTTP client's transfer on WinHTTP: the system's TLS (SChannel, its certificate store
// and settings) and the system's proxy configuration.
#include <windows.h>
#include <shlwapi.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/windows/wide.h"
#include "services/http_client.h"
#include "services/http_os.h"
#include "services/web_url.h"

namespace zarn::http {

using plat::win::to_utf8;
using plat::win::to_wide;

namespace {

std::string decode_utf16(std::string_view in, bool big_endian) {
  std::wstring w;
  w.reserve(in.size() / 2);
  for (size_t i = 0; i + 1 < in.size(); i += 2) {
    const auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
    w.push_back(static_cast<wchar_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
  std::string out = to_utf8(w);  // unpaired surrogates become U+FFFD
  if (in.size() % 2) out += "\xEF\xBF\xBD";
  return out;
}

// Labels of the web's encodings and their Windows code pages.
UINT code_page_of(const std::string& label) {
  static const struct {
    const char* label;
    UINT cp;
  } table[] = {
      {"koi8-r", 20866},       {"koi8-u", 21866},      {"ibm866", 866},        {"cp866", 866},
      {"iso-8859-2", 28592},   {"iso-8859-3", 28593},  {"iso-8859-4", 28594},  {"iso-8859-5", 28595},
      {"iso-8859-6", 28596},   {"iso-8859-7", 28597},  {"iso-8859-8", 28598},  {"iso-8859-9", 28599},
      {"iso-8859-13", 28603},  {"iso-8859-15", 28605}, {"windows-1250", 1250}, {"windows-1251", 1251},
      {"windows-1253", 1253},  {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256},
      {"windows-1257", 1257},  {"windows-1258", 1258}, {"cp1250", 1250},       {"cp1251", 1251},
      {"shift_jis", 932},      {"sjis", 932},          {"windows-31j", 932},   {"euc-jp", 20932},
      {"iso-2022-jp", 50220},  {"gbk", 936},           {"gb2312", 936},        {"gb18030", 54936},
      {"big5", 950},           {"euc-kr", 949},        {"windows-874", 874},   {"tis-620", 874},
  };
  for (const auto& e : table)
    if (label == e.label) return e.cp;
  return 0;
}

}  // namespace

namespace detail {

std::optional<std::string> decode_charset(std::string_view in, const std::string& charset) {
  if (charset == "utf-16le") return decode_utf16(in, false);
  if (charset == "utf-16be") return decode_utf16(in, true);
  // Plain "utf-16" takes its byte order from a leading mark, little-endian without one.
  if (charset == "utf-16") {
    const bool big = in.starts_with("\xFE\xFF");
    if (big || in.starts_with("\xFF\xFE")) in.remove_prefix(2);
    return decode_utf16(in, big);
  }
  const UINT cp = code_page_of(charset);
  if (!cp || !::IsValidCodePage(cp)) return std::nullopt;
  if (in.empty()) return std::string();
  if (in.size() > INT_MAX) return std::nullopt;
  const int len = static_cast<int>(in.size());
  const int n = ::MultiByteToWideChar(cp, 0, in.data(), len, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(cp, 0, in.data(), len, w.data(), n);
  return to_utf8(w);
}

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* timed_out = "operation timed out";
constexpr int max_redirects = 10;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HINTERNET h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  void reset() {
    if (h_) ::WinHttpCloseHandle(h_);
    h_ = nullptr;
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_ = nullptr;
};

// WinHTTP's limits are per operation, in milliseconds: each is set to what is left.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
}

// Wine passes the socket's own time-out code through.
std::string cause_of(DWORD code, Clock::time_point deadline) {
  if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || Clock::now() >= deadline) return timed_out;
  return plat::os_error_text(static_cast<int>(code));
}

// A Location against the address it came from.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  const std::wstring b = to_wide(base), l = to_wide(location);
  DWORD len = static_cast<DWORD>(b.size() + l.size() + 64);
  std::wstring out(len, L'\0');
  HRESULT hr = ::UrlCombineW(b.c_str(), l.c_str(), out.data(), &len, 0);
  if (hr == E_POINTER) {
    out.assign(len + 1, L'\0');
    hr = ::UrlCombineW(b.c_str(), l.c_str(), out.data(), &len, 0);
  }
  if (FAILED(hr)) return std::nullopt;
  out.resize(len);
  return to_utf8(out);
}

std::wstring query_wide_header(HINTERNET request, DWORD what) {
  DWORD bytes = 0;
  ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
  std::wstring out(bytes / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, out.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
    return {};
  out.resize(bytes / sizeof(wchar_t));
  return out;
}

}  // namespace

struct Response::Impl : detail::ResponseState {
  // Declared in the order of opening; closed in reverse.
  Handle session;
  Handle connect;
  Handle request;

  // Sends a GET for `address` and waits for its head: nothing, or WinHTTP's error code.
  std::optional<DWORD> send(const std::string& address, Clock::time_point deadline) {
    const std::wstring w = to_wide(address);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    uc.dwSchemeLength = uc.dwHostNameLength = uc.dwUrlPathLength = uc.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(w.c_str(), static_cast<DWORD>(w.size()), 0, &uc)) return ::GetLastError();
    const std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    // Path and query; the fragment stays with the client.
    std::wstring target(uc.lpszUrlPath, uc.dwUrlPathLength + uc.dwExtraInfoLength);
    target = target.substr(0, target.find(L'#'));
    if (target.empty()) target = L"/";

    request.reset();
    connect = Handle(::WinHttpConnect(session.get(), host.c_str(), uc.nPort, 0));
    if (!connect) return ::GetLastError();
    const DWORD flags = uc.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    request = Handle(::WinHttpOpenRequest(connect.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) return ::GetLastError();
    // Redirects are followed here, so that their schemes and count are checked as everywhere.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // No cookie is kept, not even from one redirect to the next.
    DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof no_cookies);
    // The receive time-out serves the body reads (each sets it again where the system lets
    // it change); the head has its own.
    const int ms = remaining_ms(deadline);
    const int body_ms = static_cast<int>(std::clamp<long long>(limits.body.count(), 1, INT_MAX));
    if (!::WinHttpSetTimeouts(request.get(), ms, ms, ms, body_ms)) return ::GetLastError();
    DWORD head_ms = static_cast<DWORD>(ms);
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof head_ms);
    if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return ::GetLastError();
    if (!::WinHttpReceiveResponse(request.get(), nullptr)) return ::GetLastError();
    return std::nullopt;
  }

  void read_head() {
    DWORD code = 0, size = sizeof code;
    ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
    status = static_cast<long>(code);
    headers.clear();
    const std::string raw = to_utf8(query_wide_header(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF));
    size_t pos = raw.find("\r\n");  // past the status line
    while (pos != std::string::npos && pos < raw.size()) {
      const size_t start = pos + 2;
      const size_t end = raw.find("\r\n", start);
      const std::string_view line = std::string_view(raw).substr(start, end == std::string::npos ? end : end - start);
      add_header_line(line);
      pos = end;
    }
  }

  Result<std::uint64_t> read_body(const std::function<bool(std::string_view)>& fn) {
    using R = Result<std::uint64_t>;
    const auto deadline = Clock::now() + limits.body;
    std::vector<char> buf(256 * 1024);
    std::uint64_t total = 0;
    for (;;) {
      if (Clock::now() >= deadline) return R::fail(error_text(kind_body, url, timed_out));
      DWORD ms = static_cast<DWORD>(remaining_ms(deadline));
      ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
      DWORD avail = 0;
      if (!::WinHttpQueryDataAvailable(request.get(), &avail))
        return R::fail(error_text(kind_body, url, cause_of(::GetLastError(), deadline)));
      if (avail == 0) break;
      DWORD got = 0;
      const DWORD want = std::min<DWORD>(avail, static_cast<DWORD>(buf.size()));
      if (!::WinHttpReadData(request.get(), buf.data(), want, &got))
        return R::fail(error_text(kind_body, url, cause_of(::GetLastError(), deadline)));
      if (got == 0) break;
      total += got;
      if (Clock::now() >= deadline) return R::fail(error_text(kind_body, url, timed_out));
      if (!fn(std::string_view(buf.data(), got))) return R::fail(sink_error.value_or(""));
    }
    // A peer that closes early can look like the end of the body: the announced length tells.
    const std::string* length = find_header("content-length");
    if (length && !find_header("transfer-encoding")) {
      std::uint64_t want = 0;
      const char* end = length->data() + length->size();
      const auto [at, ec] = std::from_chars(length->data(), end, want);
      if (ec == std::errc() && at == end && total < want)
        return R::fail(error_text(kind_body, url,
                                  "connection closed after " + std::to_string(total) + " of " + *length + " bytes"));
    }
    return total;
  }
};

Response::Response(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

namespace detail {
ResponseState& state(Response::Impl& impl) { return impl; }
const ResponseState& state(const Response::Impl& impl) { return impl; }
Result<std::uint64_t> read_body(Response::Impl& impl, const std::function<bool(std::string_view)>& fn) {
  return impl.read_body(fn);
}
}  // namespace detail

Client::Client(std::string user_agent, Limits limits) : user_agent_(std::move(user_agent)), limits_(limits) {}

Result<Response> Client::get(const std::string& url) const {
  using R = Result<Response>;
  auto wire = detail::wire_address(url);
  if (!wire.ok()) return R::fail(wire.error());

  auto impl = std::make_unique<Response::Impl>();
  impl->url = url;
  impl->limits = limits_;
  const std::wstring agent = to_wide(user_agent_);
  // The automatic proxy (Windows 8.1 and later) also follows a proxy script; older systems
  // refuse it and take the default configuration.
  impl->session = Handle(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
  if (!impl->session && ::GetLastError() == ERROR_INVALID_PARAMETER)
    impl->session = Handle(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0));
  if (!impl->session) return R::fail(error_text(kind_build, std::nullopt, plat::os_error_text(static_cast<int>(::GetLastError()))));

  const auto deadline = Clock::now() + limits_.head;
  std::string current = wire.value();
  for (int redirects = 0;; ++redirects) {
    if (auto code = impl->send(current, deadline)) return R::fail(error_text(kind_send, url, cause_of(*code, deadline)));
    // A head that came in bits can pass the per-operation limits; the whole wait may not.
    if (Clock::now() >= deadline) return R::fail(error_text(kind_send, url, timed_out));
    impl->read_head();
    const std::string* location = impl->find_header("location");
    if (impl->status < 300 || impl->status > 399 || impl->status == 304 || !location || location->empty()) break;
    if (redirects == max_redirects) return R::fail(error_text(kind_redirect, url, "too many redirects"));
    auto joined = resolve_location(current, *location);
    if (!joined) return R::fail(error_text(kind_redirect, url, "invalid redirect address: " + *location));
    auto next = parse_web_url(*joined);
    if (!next.ok()) return R::fail(error_text(kind_redirect, url, next.error()));
    if (next.value().scheme != "http" && next.value().scheme != "https")
      return R::fail(error_text(kind_redirect, url, "URL scheme is not allowed"));
    current = std::move(next.value().href);
  }
  impl->final_url = current;
  return Response(std::move(impl));
}

}  // namespace zarn::http
