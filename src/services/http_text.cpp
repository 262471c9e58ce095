#include "platform/utf8.h"
#include "services/http_client.h"
#include "services/http_os.h"
#include "services/web_url.h"

#include <algorithm>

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

namespace detail {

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

Result<std::string> wire_address(const std::string& url) {
  using R = Result<std::string>;
  // Only what a browser could not read fails here, and only http(s) goes on the wire.
  if (url.find('\0') != std::string::npos) return R::fail(error_text(kind_builder, std::nullopt, "URL holds a NUL character"));
  auto parsed = parse_web_url(url);
  if (!parsed.ok()) return R::fail(error_text(kind_builder, std::nullopt, parsed.error()));
  if (parsed.value().scheme != "http" && parsed.value().scheme != "https")
    return R::fail(error_text(kind_builder, url, "URL scheme is not allowed"));
  return std::move(parsed.value().href);
}

const std::string* ResponseState::find_header(std::string_view lower_name) const {
  for (auto& [n, v] : headers)
    if (n == lower_name) return &v;
  return nullptr;
}

void ResponseState::add_header_line(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    headers.emplace_back(lower_ascii(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
}

}  // namespace detail

namespace {

using detail::lower_ascii;
using detail::trim;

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
    if (auto other = detail::decode_charset(bytes, cs)) return decode_utf8(*other);
  return decode_utf8(bytes);
}

// ---- the response, over either transfer ----

long Response::status() const { return detail::state(*impl_).status; }
std::string Response::status_text() const { return http::status_text(status()); }
bool Response::success() const { return status() >= 200 && status() <= 299; }
const std::string& Response::url() const { return detail::state(*impl_).url; }
const std::string& Response::final_url() const { return detail::state(*impl_).final_url; }

std::optional<std::string> Response::header(std::string_view name) const {
  if (const std::string* v = detail::state(*impl_).find_header(detail::lower_ascii(name))) return *v;
  return std::nullopt;
}

namespace {

Result<std::uint64_t> read_once(Response::Impl& impl, const std::function<bool(std::string_view)>& fn) {
  detail::ResponseState& st = detail::state(impl);
  if (st.consumed) return Result<std::uint64_t>::fail(error_text(kind_body, st.url, "body already read"));
  st.consumed = true;
  return detail::read_body(impl, fn);
}

}  // namespace

Result<std::string> Response::text() {
  std::string bytes;
  auto read = read_once(*impl_, [&bytes](std::string_view chunk) {
    bytes.append(chunk);
    return true;
  });
  if (!read.ok()) return Result<std::string>::fail(read.error());
  return decode_body(bytes, header("content-type").value_or(""));
}

Result<std::uint64_t> Response::stream(const Sink& sink) {
  detail::ResponseState& st = detail::state(*impl_);
  return read_once(*impl_, [&st, &sink](std::string_view chunk) {
    if (auto err = sink(chunk)) {
      st.sink_error = std::move(err);
      return false;
    }
    return true;
  });
}

}  // namespace zarn::http
