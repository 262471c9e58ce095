#pragma once
// Platform services ("plugins"): the page reaches them as "plugin:<service>|<command>",
// each call checked against the capability before the service sees it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/invoke.h"
#include "platform/scope.h"

namespace plat {

// Operations on one native window. The GTK host implements it; services use only this.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual std::string label() const = 0;
  virtual void minimize() = 0;
  virtual void close() = 0;           // answer the call first; the close runs from an idle callback
  virtual bool start_dragging() = 0;  // uses the last recorded button press; false when none is held
  virtual void toggle_maximize() = 0; // only a resizable window changes
  virtual void center() = 0;
  // Read-only queries (logical pixels unless named physical).
  virtual std::string title() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual double scale_factor() const = 0;
  virtual void inner_size(int& w, int& h) const = 0;     // physical pixels
  virtual void outer_size(int& w, int& h) const = 0;     // physical pixels
  virtual void inner_position(int& x, int& y) const = 0; // physical pixels
  virtual void outer_position(int& x, int& y) const = 0; // physical pixels
};

// A page channel travels in call arguments as the JSON string "__CHANNEL__:<id>".
inline constexpr std::string_view channel_prefix = "__CHANNEL__:";
// The id of a channel reference (the string's text, without JSON quotes), or 0 for none.
inline uint64_t parse_channel_ref(std::string_view text) {
  if (!text.starts_with(channel_prefix)) return 0;
  text.remove_prefix(channel_prefix.size());
  if (text.empty()) return 0;
  uint64_t id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (id > (UINT64_MAX - d) / 10) return 0;  // overflow
    id = id * 10 + d;
  }
  return id;
}

struct PackageInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string authors;
  std::string description;
};

// What the platform offers its services. All members may be called from any thread
// unless stated otherwise.
class Host {
 public:
  virtual ~Host() = default;
  // Runs fn on the window's thread (GTK's main loop).
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Sends a JSON message to a page channel created by the page-side interface.
  virtual void channel_send(uint64_t channel_id, std::string json) = 0;
  // The window with this label, or null. Use its operations on the window's thread only.
  virtual WindowOps* window(std::string_view label) = 0;
  virtual const PackageInfo& package() const = 0;
  virtual std::string runtime_version() const = 0;
  // Per-user data folder named after the application identifier (created on demand).
  virtual std::string app_local_data_dir() const = 0;
};

struct PluginCall {
  std::string command;  // the part after "plugin:<service>|"
  Payload payload;
  Resolver resolver;
  CallScopes scopes;
  std::string window_label;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;  // the service name: "shell", "opener", "http", "window", ...
  // Page scripts the platform injects at document start into every page.
  virtual std::vector<std::string> init_scripts() const { return {}; }
  virtual void setup(Host& host) { (void)host; }
  // Called on the window's thread. Blocking work belongs on the service's own threads.
  // Returns false, without answering, for a command the service does not offer.
  virtual bool handle(PluginCall&& call) = 0;
  // The application is exiting: end what the service started (on the window's thread).
  virtual void on_exit() {}
};

}  // namespace plat
