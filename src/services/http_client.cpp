#include "services/http_client.h"
#include "platform/utf8.h"
#include "services/http_os.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace zarn::http {

using detail::lower_ascii;

namespace detail {

// Any other charset glibc knows; nothing when it does not know it.
std::optional<std::string> decode_charset(std::string_view in, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> buf(64 * 1024);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  while (true) {
    char* dst = buf.data();
    size_t room = buf.size();
    size_t r = left ? iconv(cd, &src, &left, &dst, &room) : iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buf.data(), dst - buf.data());
    if (r != static_cast<size_t>(-1)) {
      if (left == 0) {
        if (src == nullptr) break;
        src = nullptr;  // flush the shift state once
        continue;
      }
      continue;
    }
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (cut sequence at the end): one replacement, skip one byte.
    out += plat::utf8::replacement;
    ++src;
    --left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

}  // namespace detail

// ---- transfer ----

namespace {

void global_init() {
  // Several threads may make their first request at once; the others wait here until the one
  // initialisation is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;
constexpr const char* timed_out = "operation timed out";

// "HTTP/1.1 200 OK" gives 200; a line without a three-digit code gives 0.
long status_code_of(std::string_view line) {
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
  long code = 0;
  for (size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// A Location that names no scheme is relative and keeps the request's.
bool followable_scheme(std::string_view location) {
  const size_t colon = location.find(':');
  if (colon == std::string_view::npos || colon == 0) return true;
  const std::string_view scheme = location.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") != std::string_view::npos)
    return true;
  const std::string s = lower_ascii(scheme);
  return s == "http" || s == "https";
}

}  // namespace

struct Response::Impl : detail::ResponseState {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  long line_code = 0;                      // of the status line of the head being read
  std::optional<std::string> redirect_to;  // Location of the latest head, when it is followed
  bool head_done = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  std::function<bool(std::string_view)> consumer;  // set once the body is being read

  ~Impl() {
    // The easy handle must leave the multi handle before either is cleaned up. The null checks
    // serve get(), which may give up with only one of them created.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  // The head of the latest response: a status line, header lines, a blank line. Only a
  // head that began with a status line ends at a blank line (a proxy's CONNECT answer is
  // kept from this callback); interim and followed redirect heads are not the final one.
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      self->headers.clear();
      self->redirect_to.reset();
      self->line_code = status_code_of(line);
    } else if (line == "\r\n" || line == "\n") {
      const long code = self->line_code;
      self->line_code = 0;
      if (code == 0) return size * count;
      const bool interim = code >= 100 && code < 200;
      if (code >= 300 && code < 400) {
        for (auto& [name, value] : self->headers)
          if (name == "location" && !value.empty()) self->redirect_to = value;
      }
      if (!interim && !self->redirect_to) self->head_done = true;
    } else {
      self->add_header_line(line);
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    // Body bytes prove that the head is over, even if on_header did not mark it so.
    self->head_done = true;
    // Nobody reads yet: hold the chunk in libcurl until text() or stream() asks for it.
    if (!self->consumer) return CURL_WRITEFUNC_PAUSE;
    // Returning fewer bytes than were given makes libcurl abort the transfer. A paused chunk, by
    // contrast, is delivered again after the resume, so none of it is lost.
    if (!self->consumer(std::string_view(data, size * count))) return 0;
    return size * count;
  }

  // Drives the transfer until `until()` holds or the transfer ends; false on the deadline.
  template <class Pred>
  bool drive(Clock::time_point deadline, Pred until) {
    while (!done && !until()) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      // A failure of the multi handle itself ends the transfer; its message goes to errbuf, where
      // cause() finds it.
      if (mc != CURLM_OK) {
        done = true;
        result = CURLE_FAILED_INIT;
        std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
        break;
      }
      int left = 0;
      // The multi handle holds just this one transfer, so a DONE message can only be about it.
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      // Tested again before waiting, since the callbacks may have met the condition during this
      // very pass and polling would only add delay.
      if (done || until()) break;
      auto now = Clock::now();
      if (now >= deadline) return false;
      // The cast truncates, so 1 is added: with 0.4 ms left the wait is 1 ms rather than a busy
      // loop of zero waits. The cap of 1000 also keeps the value within int.
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, 1000)), nullptr);
    }
    return true;
  }

  // Picks the most specific text at hand: the system's reason for a failed connection, the fixed
  // timeout text, libcurl's detailed message, then its general one for the code.
  std::string cause(CURLcode code) const {
    if (code == CURLE_COULDNT_CONNECT) {
      long os_errno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
      if (os_errno) return std::strerror(static_cast<int>(os_errno));
    }
    if (code == CURLE_OPERATION_TIMEDOUT) return timed_out;
    if (errbuf[0]) return errbuf;
    return curl_easy_strerror(code);
  }

  // A failure before the final head. libcurl gives one code to a refused redirect target and
  // to a reply without a status line, so the redirect is told by the head that was read last.
  std::string send_failure(CURLcode code) const {
    if (redirect_to) {
      if (code == CURLE_TOO_MANY_REDIRECTS) return error_text(kind_redirect, url, "too many redirects");
      if (code == CURLE_UNSUPPORTED_PROTOCOL && !followable_scheme(*redirect_to))
        return error_text(kind_redirect, url, "URL scheme is not allowed");
      if (code == CURLE_URL_MALFORMAT) return error_text(kind_redirect, url, cause(code));
    }
    return error_text(kind_send, url, cause(code));
  }

  Result<std::uint64_t> read_body(std::function<bool(std::string_view)> fn) {
    std::uint64_t total = 0;
    consumer = [&total, fn = std::move(fn)](std::string_view chunk) {
      total += chunk.size();
      return fn(chunk);
    };
    const auto deadline = Clock::now() + limits.body;
    if (!done) curl_easy_pause(easy, CURLPAUSE_CONT);
    bool in_time = drive(deadline, [] { return false; });
    consumer = nullptr;
    if (!in_time) return Result<std::uint64_t>::fail(error_text(kind_body, url, timed_out));
    if (sink_error) return Result<std::uint64_t>::fail(*sink_error);
    if (result != CURLE_OK) return Result<std::uint64_t>::fail(error_text(kind_body, url, cause(result)));
    return total;
  }
};

// The constructor, moves and destructor are defined here because destroying the unique_ptr needs
// the complete Impl. A moved-from Response holds no Impl, so its accessors must not be called.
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
  global_init();

  auto wire = detail::wire_address(url);
  if (!wire.ok()) return Result<Response>::fail(wire.error());
  const std::string& wire_url = wire.value();

  auto impl = std::make_unique<Response::Impl>();
  impl->url = url;
  impl->limits = limits_;
  impl->easy = curl_easy_init();
  impl->multi = curl_multi_init();
  if (!impl->easy || !impl->multi)
    return Result<Response>::fail(error_text(kind_build, std::nullopt, "could not create the transfer"));

  CURL* e = impl->easy;
  curl_easy_setopt(e, CURLOPT_URL, wire_url.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, impl->errbuf);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Response::Impl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, impl.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Response::Impl::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, impl.get());
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_multi_add_handle(impl->multi, e);

  const auto deadline = Clock::now() + limits_.head;
  Response::Impl* raw = impl.get();
  bool in_time = raw->drive(deadline, [raw] { return raw->head_done; });
  if (!in_time) return Result<Response>::fail(error_text(kind_send, url, timed_out));
  if (raw->done && raw->result != CURLE_OK) {
    // A failure after the head (a cut body) belongs to the body read, not to the request.
    if (!raw->head_done) {
      return Result<Response>::fail(raw->send_failure(raw->result));
    }
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &raw->status);
  char* eff = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff);
  raw->final_url = eff ? eff : url;
  return Response(std::move(impl));
}

}  // namespace zarn::http
