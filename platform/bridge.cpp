/*
 * Turns the page's message texts into calls and sends each to the code that answers it. A text is
 * split into name, token and payload; the token and the view's address decide whether the call is
 * the application's own; the router then refuses it, hands it to a service on the calling thread,
 * or queues it for the command thread. That thread shares its queue and two flags with the posting
 * side under one mutex, which is released while a job runs.
 */
#include "platform/bridge.h"

#include "platform/origin.h"

namespace plat {

// Bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives 0xC3 0xA9, and the reverse function
// computes (3 << 6) | 0x29 = 0xE9 again.
std::string bytes_to_binary_string(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::optional<std::vector<uint8_t>> binary_string_to_bytes(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      out.push_back(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
               (static_cast<uint8_t>(text[i + 1]) & 0xC0) == 0x80) {
      out.push_back(static_cast<uint8_t>(((c & 0x03) << 6) | (static_cast<uint8_t>(text[++i]) & 0x3F)));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// JSON escapes line feeds inside a string, so the first one ends the name. Just the first two are
// searched for, so a bytes body may itself contain byte 10.
std::optional<CallMessage> parse_call_message(std::string_view text) {
  bool bytes = !text.empty() && text.front() == '#';
  if (bytes) text.remove_prefix(1);
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  auto name = json_unquote(text.substr(0, nl));
  if (!name) return std::nullopt;
  std::string_view body = text.substr(nl + 1);
  CallMessage m;
  m.command = std::move(*name);
  if (size_t end = body.find('\n'); end != std::string_view::npos) {
    m.token = std::string(body.substr(0, end));
    body.remove_prefix(end + 1);
  }
  if (bytes) {
    auto data = binary_string_to_bytes(body);
    if (!data) return std::nullopt;
    m.payload = Payload::from_bytes(std::move(*data));
  } else {
    m.payload = Payload::from_json(std::string(body));
  }
  return m;
}

bool from_app_document(std::string_view token, std::string_view page_token, std::string_view view_uri) {
  if (page_token.empty() || token.size() != page_token.size() || !app_origin_target(view_uri)) return false;
  // In constant time: how much of a guess matched must not show in the answer's timing.
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(token[i] ^ page_token[i]);
  return diff == 0;
}

// The thread member is declared last, so the mutex, queue and flags exist before loop() uses them.
CommandThread::CommandThread() : thread_([this] { loop(); }) {}

CommandThread::~CommandThread() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    jobs_.clear();
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CommandThread::post(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

// False means a job is still running and the thread is left unjoined; loop() sees the flag once
// that job returns.
bool CommandThread::stop_if_idle() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    jobs_.clear();
    if (busy_) return false;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  return true;
}

void CommandThread::loop() {
  std::unique_lock lk(mu_);
  while (true) {
    cv_.wait(lk, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lk.unlock();
    job();
    job = nullptr;  // the job's captures end here, not under the lock
    lk.lock();
    busy_ = false;
  }
}

void Router::route(Invoke&& call, bool from_app) {
  std::string_view name = call.command;
  if (!from_app) {
    call.resolver.reject(json_quote(Acl::refusal(name)));
    return;
  }
  if (name.starts_with("plugin:")) {
    auto scopes = acl_.check(name, call.window_label, true);
    if (!scopes) {
      call.resolver.reject(json_quote(Acl::refusal(name)));
      return;
    }
    // For "plugin:window|close" the service is "window" and the command "close". Without a bar the
    // whole rest serves as the service name in the rejection.
    std::string_view rest = name.substr(7);
    size_t bar = rest.find('|');
    std::string_view service = rest.substr(0, bar);
    auto it = plugins_.find(service);
    if (bar == std::string_view::npos || it == plugins_.end()) {
      call.resolver.reject(json_quote("Command " + std::string(name) + " not found: no service \"" +
                                      std::string(service) + "\""));
      return;
    }
    // Copied first, because the call's parts are moved into the service, which may return false
    // without answering.
    Resolver resolver = call.resolver;
    std::string full(name);
    PluginCall pc{std::string(rest.substr(bar + 1)), std::move(call.payload), call.resolver, *scopes,
                  std::move(call.window_label)};
    if (!it->second->handle(std::move(pc)))
      resolver.reject(json_quote("Command " + full + " not found"));
    return;
  }
  // Shared, so that the copyable job can still move the call, payload included, into the handler.
  auto shared = std::make_shared<Invoke>(std::move(call));
  commands_.post([this, shared] {
    Resolver resolver = shared->resolver;
    std::string name = shared->command;
    if (!handler_ || !handler_(std::move(*shared)))
      resolver.reject(json_quote("Command " + name + " not found"));
  });
}

}  // namespace plat
