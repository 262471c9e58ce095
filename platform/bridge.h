#pragma once
// Routing of page calls, without GTK: "plugin:" calls through the capability check to
// their service on the window's thread, every other name to the application's handler
// on the one command thread.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/acl.h"
#include "platform/json.h"
#include "platform/invoke.h"
#include "platform/plugin.h"

namespace plat {

// Raw bytes as UTF-8 text of one character per byte (U+0000 to U+00FF), the form in which
// bytes cross the page's message channel; and back (nothing when a character is above U+00FF
// or the text is not UTF-8).
std::string bytes_to_binary_string(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> binary_string_to_bytes(std::string_view text);

// One call as the page's bootstrap sends it: the JSON string of the command name, "\n",
// the page's token, "\n", then the argument JSON text; or "#" and the same with the bytes as
// a binary string. Without a second line feed the token is empty and the rest is the body.
// Nothing when the name or a bytes body cannot be read.
struct CallMessage {
  std::string command;
  std::string token;
  Payload payload;
};
std::optional<CallMessage> parse_call_message(std::string_view text);

// Whether a call comes from the application's own top document: the view shows a page of
// the application's origin, and the call carries the token that only that document's
// bridge holds. WebKit does not say which frame posted a message; the token does.
bool from_app_document(std::string_view token, std::string_view page_token, std::string_view view_uri);

// Runs posted jobs one at a time, in the order posted, on its own thread, so that a long
// command never blocks the window.
class CommandThread {
 public:
  CommandThread();
  ~CommandThread();  // finishes the running job, drops the rest
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  void post(std::function<void()> job);
  // Stops taking jobs; true when the thread was idle and is now joined.
  bool stop_if_idle();

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  bool busy_ = false;
  std::thread thread_;
};

class Router {
 public:
  Router(const ResolvedCapability& cap, std::map<std::string, Plugin*, std::less<>> plugins,
         CommandHandler handler, CommandThread& commands)
      : acl_(cap), plugins_(std::move(plugins)), handler_(std::move(handler)), commands_(commands) {}

  // Called on the window's thread for every call that reaches the view. Calls that are not
  // from the application's own document are refused, whatever their name.
  void route(Invoke&& call, bool from_app);

 private:
  Acl acl_;
  std::map<std::string, Plugin*, std::less<>> plugins_;
  CommandHandler handler_;
  CommandThread& commands_;
};

}  // namespace plat
