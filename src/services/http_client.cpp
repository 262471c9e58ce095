#include "services/http_client.h"
#include "services/web_url.h"
#include "platform/utf8.h"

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

const char* reason_phrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

std::string status_text(long code) {
  const char* reason = reason_phrase(code);
  return std::to_string(code) + " " + (reason ? reason : "<unknown status code>");
}

std::string error_text(std::string_view kind, std::optional<std::string_view> url, std::string_view cause) {
  std::string out(kind);
  if (url) {
    out += " for url (";
    out += *url;
    out += ")";
  }
  out += ": ";
  out += cause;
  return out;
}

// ---- body decoding ----

namespace {

// A leading byte-order mark is not part of the text.
std::string decode_utf8(std::string_view in) {
  if (in.substr(0, 3) == "\xEF\xBB\xBF") in.remove_prefix(3);
  return plat::utf8::lossy(in);
}

// The web's reading of the Latin-1 labels: windows-1252.
std::string decode_windows_1252(std::string_view in) {
  static constexpr char16_t high[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(in.size() + in.size() / 4);
  for (char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else if (b < 0xA0) {
      plat::utf8::append(out, high[b - 0x80]);
    } else {
      plat::utf8::append(out, b);
    }
  }
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string charset_of(std::string_view content_type) {
  // media-type *( ";" name "=" value ), value possibly quoted
  size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    size_t end = rest.find(';');
    std::string_view param = trim(rest.substr(0, end));
    size_t eq = param.find('=');
    if (eq != std::string_view::npos && lower_ascii(trim(param.substr(0, eq))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return lower_ascii(trim(value));
    }
    pos = end == std::string_view::npos ? end : pos + 1 + end;
  }
  return {};
}

// Any other charset glibc knows; nothing when it does not know it.
std::optional<std::string> decode_iconv(std::string_view in, const std::string& charset) {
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

}  // namespace

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  const std::string cs = charset_of(content_type);
  if (cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "unicode-1-1-utf-8") return decode_utf8(bytes);
  static constexpr std::string_view latin1[] = {
      "iso-8859-1", "iso8859-1", "iso_8859-1", "iso88591", "latin1", "l1", "us-ascii", "ascii",
      "windows-1252", "cp1252", "x-cp1252", "cp819", "ibm819", "iso-ir-100", "csisolatin1", "iso_8859-1:1987"};
  if (std::find(std::begin(latin1), std::end(latin1), cs) != std::end(latin1)) return decode_windows_1252(bytes);
  // glibc's converters pass some ill-formed sequences (surrogates) through: clean once more.
  const bool token = cs.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_.:+") == std::string::npos;
  if (token)
    if (auto other = decode_iconv(bytes, cs)) return decode_utf8(*other);
  return decode_utf8(bytes);
}

// ---- transfer ----

namespace {

void global_init() {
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

struct Response::Impl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::string url;
  std::string final_url;
  Limits limits;
  long status = 0;
  char errbuf[CURL_ERROR_SIZE] = {};

  std::vector<std::pair<std::string, std::string>> headers;  // of the latest response
  long line_code = 0;                      // of the status line of the head being read
  std::optional<std::string> redirect_to;  // Location of the latest head, when it is followed
  bool head_done = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  bool consumed = false;

  std::function<bool(std::string_view)> consumer;  // set once the body is being read
  std::optional<std::string> sink_error;

  ~Impl() {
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
      size_t colon = line.find(':');
      if (colon != std::string_view::npos)
        self->headers.emplace_back(lower_ascii(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    self->head_done = true;
    // Nobody reads yet: hold the chunk in libcurl until text() or stream() asks for it.
    if (!self->consumer) return CURL_WRITEFUNC_PAUSE;
    if (!self->consumer(std::string_view(data, size * count))) return 0;
    return size * count;
  }

  // Drives the transfer until `until()` holds or the transfer ends; false on the deadline.
  template <class Pred>
  bool drive(Clock::time_point deadline, Pred until) {
    while (!done && !until()) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        done = true;
        result = CURLE_FAILED_INIT;
        std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
        break;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (done || until()) break;
      auto now = Clock::now();
      if (now >= deadline) return false;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, 1000)), nullptr);
    }
    return true;
  }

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
    if (consumed) return Result<std::uint64_t>::fail(error_text(kind_body, url, "body already read"));
    consumed = true;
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

Response::Response(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

long Response::status() const { return impl_->status; }
std::string Response::status_text() const { return http::status_text(impl_->status); }
bool Response::success() const { return impl_->status >= 200 && impl_->status <= 299; }
const std::string& Response::url() const { return impl_->url; }
const std::string& Response::final_url() const { return impl_->final_url; }

std::optional<std::string> Response::header(std::string_view name) const {
  const std::string key = lower_ascii(name);
  for (auto& [n, v] : impl_->headers)
    if (n == key) return v;
  return std::nullopt;
}

Result<std::string> Response::text() {
  std::string bytes;
  auto read = impl_->read_body([&bytes](std::string_view chunk) {
    bytes.append(chunk);
    return true;
  });
  if (!read.ok()) return Result<std::string>::fail(read.error());
  return decode_body(bytes, header("content-type").value_or(""));
}

Result<std::uint64_t> Response::stream(const Sink& sink) {
  Impl* impl = impl_.get();
  return impl->read_body([impl, &sink](std::string_view chunk) {
    if (auto err = sink(chunk)) {
      impl->sink_error = std::move(err);
      return false;
    }
    return true;
  });
}

Client::Client(std::string user_agent, Limits limits) : user_agent_(std::move(user_agent)), limits_(limits) {}

Result<Response> Client::get(const std::string& url) const {
  global_init();

  // Read the address as a browser would; only what it could not read fails here, and only
  // http(s) goes on the wire.
  if (url.find('\0') != std::string::npos)
    return Result<Response>::fail(error_text(kind_builder, std::nullopt, "URL holds a NUL character"));
  auto parsed = parse_web_url(url);
  if (!parsed.ok()) return Result<Response>::fail(error_text(kind_builder, std::nullopt, parsed.error()));
  if (parsed.value().scheme != "http" && parsed.value().scheme != "https")
    return Result<Response>::fail(error_text(kind_builder, url, "URL scheme is not allowed"));
  const std::string& wire_url = parsed.value().href;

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
