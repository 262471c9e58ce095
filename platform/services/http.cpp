#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/acl.h"
#include "platform/services/json.h"
#include "platform/services/services.h"

// The HTTP fetch service: the page's requests within the HTTP URL scope, sent on a thread
// of their own (never on the window's), answered in three steps: the request (an id), its
// response head, its body.
namespace plat::services {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string error_text(const std::string& url, const std::string& cause) {
  return "error sending request for url (" + url + "): " + cause;
}

// Accepts only the characters HTTP allows in a token: no controls, spaces, separators or non-ASCII
// bytes, and not an empty text. It checks methods and header names, so neither can break the
// request line or a header line.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

// The URL as a parser writes it, scheme and host in lower case; nothing when it is none.
std::optional<std::string> normalised_url(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    for (char* c = host; *c; ++c)
      if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    const bool set = curl_url_set(u.get(), CURLUPART_HOST, host, 0) == CURLUE_OK;
    curl_free(host);
    if (!set) return std::nullopt;
  }
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

// A line break would end the header and start another one, and a zero byte would cut the C string
// given to curl.
bool header_value_ok(std::string_view v) {
  for (unsigned char c : v)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

// One request, owned jointly by the service's map and its worker. It moves from sent to head_done
// to done, and then to finished when it may be reaped.
struct Request {
  uint64_t id = 0;
  std::string method, url;
  Headers headers;
  std::optional<std::string> body;

  // Atomic because curl's callbacks and reap_finished read them without holding mu.
  std::atomic<bool> cancelled{false}, body_cancelled{false}, finished{false};
  std::thread worker;

  std::mutex mu;  // guards everything below
  bool sent = false, head_done = false, done = false, body_taken = false, send_failed = false;
  std::optional<std::string> body_error;
  Resolver send_resolver;
  // Readers that came after the head but before the end of the body; perform answers them all when
  // the transfer ends.
  std::vector<Resolver> body_waiters;
  Headers response_headers;
  std::string status_text, body_buf;
  CURL* curl = nullptr;
};

class HttpService : public Plugin {
 public:
  HttpService() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpService::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpService::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  ~HttpService() override {
    shutdown();
    curl_share_cleanup(share_);
    if (jar_dir_ >= 0) ::close(jar_dir_);
  }

  std::string name() const override { return "http"; }
  void setup(Host& host) override {
    host_ = &host;
    open_jar(host.app_local_data_dir());
  }
  void on_exit() override { shutdown(); }

  bool handle(PluginCall&& call) override {
    const auto& c = call.command;
    if (c == "fetch") fetch(std::move(call));
    else if (c == "fetch_send") send(std::move(call));
    else if (c == "fetch_read_body") read_body(std::move(call));
    else if (c == "fetch_cancel") cancel(std::move(call), false);
    else if (c == "fetch_cancel_body") cancel(std::move(call), true);
    else return false;
    return true;
  }

 private:
  // The cookies live in the share handle; the jar file is read once here and written back by
  // write_jar(), never by libcurl, which would follow a link planted at its path. A folder
  // that another user owns or may write is not used at all: the cookies then last one run.
  void open_jar(const std::string& dir) {
    if (dir.empty()) return;
    ::mkdir(dir.c_str(), 0700);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st{};
    if (fd < 0) return;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
      ::close(fd);
      return;
    }
    jar_dir_ = fd;
    // Only a regular file of ours is read; a link, a FIFO or another user's file is not.
    const int f = ::openat(jar_dir_, jar_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) return;
    std::string text;
    if (::fstat(f, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
      if ((st.st_mode & 0777) != 0600) ::fchmod(f, 0600);  // it holds session secrets
      char buf[65536];
      for (ssize_t n; (n = ::read(f, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    }
    ::close(f);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_SHARE, share_);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Cookie lines only: a bare word such as "ALL" would be a command to libcurl.
      if (line.find('\t') != std::string::npos) curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
      at = end + 1;
    }
    curl_easy_cleanup(curl);
    jar_written_ = cookie_text(nullptr);
  }

  // Every cookie of the share, one Netscape line each; `curl` is a handle on the share or null.
  std::string cookie_text(CURL* curl) {
    CURL* own = curl ? nullptr : curl_easy_init();
    CURL* h = curl ? curl : own;
    if (own) {
      curl_easy_setopt(own, CURLOPT_SHARE, share_);
      curl_easy_setopt(own, CURLOPT_COOKIEFILE, "");
    }
    curl_slist* list = nullptr;
    curl_easy_getinfo(h, CURLINFO_COOKIELIST, &list);
    std::string text = "# Netscape HTTP Cookie File\n";
    for (curl_slist* l = list; l; l = l->next) text += std::string(l->data) + "\n";
    curl_slist_free_all(list);
    if (own) curl_easy_cleanup(own);
    return text;
  }

  // Writes the jar when its cookies changed: a new file of mode 0600 beside it, renamed over
  // it, so a link at the path is replaced and never followed.
  void write_jar(CURL* curl) {
    if (jar_dir_ < 0) return;
    std::lock_guard lock(jar_mu_);
    std::string text = cookie_text(curl);
    if (text == jar_written_) return;
    const std::string tmp = std::string(jar_name) + "." + std::to_string(::getpid()) + ".tmp";
    ::unlinkat(jar_dir_, tmp.c_str(), 0);
    const int fd = ::openat(jar_dir_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    bool ok = true;
    for (size_t at = 0; ok && at < text.size();) {
      const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
      ok = n > 0;
      at += ok ? static_cast<size_t>(n) : 0;
    }
    ok = ::close(fd) == 0 && ok;
    if (ok && ::renameat(jar_dir_, tmp.c_str(), jar_dir_, jar_name) == 0) {
      jar_written_ = std::move(text);
    } else {
      ::unlinkat(jar_dir_, tmp.c_str(), 0);
    }
  }

  static void lock(CURL*, curl_lock_data, curl_lock_access, void* self) { static_cast<HttpService*>(self)->share_mu_.lock(); }
  static void unlock(CURL*, curl_lock_data, void* self) { static_cast<HttpService*>(self)->share_mu_.unlock(); }

  // Looks up the request named by "rid". A null result means the call has already been rejected,
  // so the caller must simply return. The shared pointer keeps the request alive even if it is
  // reaped from the map meanwhile.
  std::shared_ptr<Request> find(json::Args& args, const PluginCall& call, const std::string& full) {
    args.require("rid");
    auto rid = args.u64("rid");
    // This check must come before rid is dereferenced: require has recorded a missing id, and u64
    // one of the wrong type.
    if (auto err = args.error(full)) {
      call.resolver.reject(json_quote(*err));
      return nullptr;
    }
    std::lock_guard lock(mu_);
    auto it = requests_.find(*rid);
    if (it == requests_.end()) {
      call.resolver.reject(json_quote("no request with id " + std::to_string(*rid)));
      return nullptr;
    }
    return it->second;
  }

  void fetch(PluginCall&& call) {
    const std::string full = "plugin:http|fetch";
    json::Args args(call.payload);
    args.require("url");
    auto url = args.str("url");
    auto method = args.str("method").value_or("GET");
    auto data = args.str("data");
    Headers headers;
    if (auto h = args.get("headers")) {
      simdjson::dom::array arr;
      bool ok = !h->get_array().get(arr);
      if (ok) {
        for (auto item : arr) {
          simdjson::dom::array kv;
          std::string_view k, v;
          if (item.get_array().get(kv) || kv.size() != 2 || kv.at(0).get_string().get(k) || kv.at(1).get_string().get(v)) {
            ok = false;
            break;
          }
          headers.emplace_back(std::string(k), std::string(v));
        }
      }
      if (!ok) return call.resolver.reject(json_quote("invalid args `headers` for command `" + full + "`: expected a list of [name, value] pairs"));
    }
    if (auto err = args.error(full)) return call.resolver.reject(json_quote(*err));
    // Matched, and fetched, as parsed: "HTTPS://…" is an https address like any other.
    const auto target = normalised_url(*url);
    if (!target || !url_in_scope(call.scopes, *target))
      return call.resolver.reject(json_quote("url not allowed on the configured scope: " + *url));
    if (!is_token(method)) return call.resolver.reject(json_quote("invalid method: " + method));
    for (const auto& [k, v] : headers)
      if (!is_token(k) || !header_value_ok(v)) return call.resolver.reject(json_quote("invalid header: " + k));
    auto req = std::make_shared<Request>();
    req->method = method;
    req->url = *target;
    req->headers = std::move(headers);
    if (data) {
      auto bytes = json::base64_decode(*data);
      if (!bytes) return call.resolver.reject(json_quote("invalid args `data` for command `" + full + "`: expected Base64 text"));
      req->body = std::move(*bytes);
    }
    if (exiting_) return call.resolver.reject(json_quote("the application is exiting"));
    reap_finished();
    {
      std::lock_guard lock(mu_);
      req->id = ++next_id_;
      requests_[req->id] = req;
    }
    call.resolver.resolve(std::to_string(req->id));
  }

  // Starts the transfer and leaves the call open; the worker answers it when the head arrives or
  // the request fails.
  void send(PluginCall&& call) {
    json::Args args(call.payload);
    auto req = find(args, call, "plugin:http|fetch_send");
    if (!req) return;
    {
      std::lock_guard lock(req->mu);
      // Test and set happen under one lock, so a second fetch_send cannot replace the resolver or
      // the running thread.
      if (req->sent) return call.resolver.reject(json_quote("request " + std::to_string(req->id) + " was already sent"));
      req->sent = true;
      req->send_resolver = call.resolver;
    }
    reap_finished();
    // The lambda copies the shared pointer, so the Request outlives its map entry for as long as
    // the worker runs.
    req->worker = std::thread([this, req] { perform(*req); });
  }

  void read_body(PluginCall&& call) {
    json::Args args(call.payload);
    auto req = find(args, call, "plugin:http|fetch_read_body");
    if (!req) return;
    // The lock is held from the test of done to the push. Otherwise perform could finish in
    // between and the new waiter would never be answered.
    std::unique_lock lock(req->mu);
    if (!req->head_done) return call.resolver.reject(json_quote("request " + std::to_string(req->id) + " has no response yet"));
    if (!req->done) {
      req->body_waiters.push_back(call.resolver);
      return;
    }
    answer_body(*req, call.resolver);
  }

  // Needs req.mu held. A cancelled body wins over an error, and an error over data. Even a
  // rejection counts as taking the body, which lets the request be reaped.
  static void answer_body(Request& req, const Resolver& r) {
    req.body_taken = true;
    if (req.body_cancelled) r.reject(json_quote("the response body was cancelled"));
    else if (req.body_error) r.reject(json_quote(*req.body_error));
    else r.resolve(json_quote(json::base64_encode(req.body_buf)));
  }

  // A cancelled body is gone at once: a read already waiting is answered, a later one finds no
  // such request, whether or not the transfer has ended yet.
  void cancel(PluginCall&& call, bool body_only) {
    json::Args args(call.payload);
    auto req = find(args, call, body_only ? "plugin:http|fetch_cancel_body" : "plugin:http|fetch_cancel");
    if (!req) return;
    (body_only ? req->body_cancelled : req->cancelled) = true;
    {
      std::lock_guard lock(req->mu);
      if (!req->sent) req->finished = true;  // nothing runs for it
      if (body_only) {
        req->body_buf.clear();
        req->body_buf.shrink_to_fit();
        for (const auto& r : req->body_waiters) answer_body(*req, r);
        req->body_waiters.clear();
      }
    }
    if (body_only) {
      std::lock_guard lock(mu_);
      requests_.erase(req->id);
      retired_.push_back(req);
    }
    call.resolver.resolve("null");
    reap_finished();
  }

  // curl calls this once for each header line, status lines and the closing blank line included.
  // The blank line has no colon and is dropped.
  static size_t on_header(char* data, size_t size, size_t n, void* p) {
    auto& req = *static_cast<Request*>(p);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::lock_guard lock(req.mu);
    if (line.starts_with("HTTP/")) {  // a new response (after a redirect or a 100 Continue)
      // Without this, headers of a redirect would mix with those of the final response.
      req.response_headers.clear();
      // The text after the second space is the reason: "HTTP/1.1 404 Not Found" has spaces at 8
      // and 12 and gives "Not Found". "HTTP/2 200" has one space and gives an empty text.
      auto sp1 = line.find(' ');
      auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      req.status_text = sp2 == std::string_view::npos ? std::string() : std::string(line.substr(sp2 + 1));
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      req.response_headers.emplace_back(std::move(name), std::string(value));
    }
    // Any other count would make curl abort the transfer.
    return size * n;
  }

  // Answers fetch_send once the final response head is in. Called with req.mu held.
  static void answer_head(Request& req) {
    // on_body calls this for each chunk and perform again at the end, so only the first call may
    // answer.
    if (req.head_done) return;
    req.head_done = true;
    long status = 0;
    char* eff = nullptr;
    // Both values are read from the live handle, so this must run before perform clears req.curl.
    // The URL is the last one reached after redirects.
    curl_easy_getinfo(req.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(req.curl, CURLINFO_EFFECTIVE_URL, &eff);
    std::string headers = "[";
    // Pairs instead of an object, so two "set-cookie" headers both reach the page.
    for (const auto& [k, v] : req.response_headers) {
      if (headers.size() > 1) headers += ",";
      headers += "[" + json_quote(k) + "," + json_quote(v) + "]";
    }
    headers += "]";
    req.send_resolver.resolve("{\"status\":" + std::to_string(status) + ",\"statusText\":" + json_quote(req.status_text) +
                              ",\"headers\":" + headers + ",\"url\":" + json_quote(eff ? eff : req.url) +
                              ",\"rid\":" + std::to_string(req.id) + "}");
  }

  // Buffers the body; curl skips the bodies of redirects it follows, so the first chunk shows that
  // the head is final.
  static size_t on_body(char* data, size_t size, size_t n, void* p) {
    auto& req = *static_cast<Request*>(p);
    // Taking fewer bytes than offered makes curl stop with a write error.
    if (req.cancelled || req.body_cancelled) return 0;
    std::lock_guard lock(req.mu);
    answer_head(req);
    req.body_buf.append(data, size * n);
    return size * n;
  }

  // curl also calls this while no data flows, so a cancel works during connecting or waiting. A
  // nonzero result aborts the transfer.
  static int on_progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& req = *static_cast<Request*>(p);
    return req.cancelled || req.body_cancelled ? 1 : 0;
  }

  void perform(Request& req) {
    CURL* curl = curl_easy_init();
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist* list = nullptr;
    bool has_encoding = false;
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      has_encoding = has_encoding || lower == "accept-encoding";
      list = curl_slist_append(list, (v.empty() ? k + ";" : k + ": " + v).c_str());
    }
    // curl adds "Expect: 100-continue" to large bodies unless told otherwise.
    list = curl_slist_append(list, "Expect:");
    {
      std::lock_guard lock(req.mu);
      req.curl = curl;
    }
    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that stops sending for 30 s fails the request instead of holding it forever.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (!has_encoding) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpService::on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &req);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpService::on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &req);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &HttpService::on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &req);
    curl_easy_setopt(curl, CURLOPT_SHARE, share_);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the engine on, the cookies in the share
    if (req.method == "HEAD") {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (req.method != "GET" || req.body) {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (req.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body->data());
    }

    CURLcode rc = curl_easy_perform(curl);
    {
      std::lock_guard lock(req.mu);
      std::string cause = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      if (req.cancelled) {
        if (!req.head_done) {
          req.head_done = true;
          req.send_resolver.reject(json_quote("the request was cancelled"));
        }
        req.body_error = "the request was cancelled";
      } else if (rc == CURLE_OK) {
        answer_head(req);
      } else if (!req.head_done) {
        req.head_done = true;
        req.send_failed = true;
        req.send_resolver.reject(json_quote(error_text(req.url, cause)));
      } else if (!req.body_cancelled) {
        req.body_error = "error decoding response body for url (" + req.url + "): " + cause;
      }
      req.curl = nullptr;
      req.done = true;
      for (const auto& r : req.body_waiters) answer_body(req, r);
      req.body_waiters.clear();
    }
    write_jar(curl);
    curl_easy_cleanup(curl);
    curl_slist_free_all(list);
    req.finished = true;
  }

  // Forgets requests that are over: cancelled, or with their body answered, once their transfer
  // has ended.
  void reap_finished() {
    std::vector<std::shared_ptr<Request>> done;
    {
      std::lock_guard lock(mu_);
      for (auto it = requests_.begin(); it != requests_.end();) {
        auto& r = it->second;
        bool over = r->finished && (r->cancelled || body_taken(*r));
        if (over) {
          done.push_back(r);
          it = requests_.erase(it);
        } else {
          ++it;
        }
      }
      std::erase_if(retired_, [&done](const std::shared_ptr<Request>& r) {
        const bool over = r->finished;
        if (over) done.push_back(r);
        return over;
      });
    }
    for (auto& r : done)
      if (r->worker.joinable()) r->worker.join();
  }

  static bool body_taken(Request& r) {
    std::lock_guard lock(r.mu);
    return r.done && (r.body_taken || r.send_failed);
  }

  void shutdown() {
    if (exiting_.exchange(true)) return;
    std::vector<std::shared_ptr<Request>> all;
    {
      std::lock_guard lock(mu_);
      all.swap(retired_);
      for (auto& [id, r] : requests_) all.push_back(r);
      requests_.clear();
    }
    for (auto& r : all) r->cancelled = true;
    for (auto& r : all)
      if (r->worker.joinable()) r->worker.join();
  }

  Host* host_ = nullptr;
  static constexpr const char* jar_name = ".cookies";
  int jar_dir_ = -1;  // the checked folder of the jar, or -1: the cookies are not kept
  std::mutex jar_mu_;
  std::string jar_written_;  // what the jar file holds
  CURLSH* share_ = nullptr;
  std::mutex share_mu_;
  std::atomic<bool> exiting_{false};
  std::mutex mu_;
  uint64_t next_id_ = 0;
  std::map<uint64_t, std::shared_ptr<Request>> requests_;
  std::vector<std::shared_ptr<Request>> retired_;  // no longer addressable, their transfer still ending
};

}  // namespace

std::unique_ptr<Plugin> make_http() { return std::make_unique<HttpService>(); }

}  // namespace plat::services
