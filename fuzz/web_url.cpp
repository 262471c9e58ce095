// Address reading: the normal form reads back as itself, holds no byte that needs encoding
// outside its host, and libcurl's own parser finds the same path and query in it.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/web_url.h"

namespace {

std::string curl_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK) return "<none>";
  std::string s = out;
  curl_free(out);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto url = zarn::http::parse_web_url(in);
  if (!url.ok()) return 0;
  if (url.value().scheme != "http" && url.value().scheme != "https") return 0;
  const std::string& href = url.value().href;

  auto again = zarn::http::parse_web_url(href);
  if (!again.ok() || again.value().href != href) std::abort();

  const size_t host_at = href.find("://") + 3;
  const size_t after_host = href.find('/', host_at);
  if (after_host == std::string::npos) std::abort();
  for (size_t i = after_host; i < href.size(); ++i) {
    const auto c = static_cast<unsigned char>(href[i]);
    if (c <= 0x20 || c > 0x7E) std::abort();
  }
  // Hosts with characters that libcurl refuses (and no name server would know) aside.
  const std::string_view host(href.data() + host_at, after_host - host_at);
  if (host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-._:@[]%") != std::string_view::npos) return 0;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, href.c_str(), 0) != CURLUE_OK) std::abort();
  const size_t q = href.find('?', after_host);
  const std::string path = href.substr(after_host, q == std::string::npos ? std::string::npos : q - after_host);
  if (curl_part(u, CURLUPART_PATH) != path) std::abort();
  if (q != std::string::npos && q + 1 < href.size() && curl_part(u, CURLUPART_QUERY) != href.substr(q + 1)) std::abort();
  curl_url_cleanup(u);
  return 0;
}
