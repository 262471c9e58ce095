/*
 * Answers the page's window commands and its questions about the application. A window call is
 * matched by name first, then its optional label picks the target through the host, and the
 * matching table entry acts on that window and returns the JSON of the answer. Closing and
 * dragging stay outside the table, because one must answer before it acts and the other can fail.
 * Both services need setup to have stored the host before they can give a real answer.
 */
#include <charconv>
#include <functional>
#include <map>

#include "platform/services/json.h"
#include "platform/services/scripts.h"
#include "platform/services/services.h"

// The window service: the window controls the page uses, and the read-only queries that
// GTK answers directly. Every other window command is left to the bridge's "not offered".
namespace plat::services {
namespace {

// to_chars writes the shortest text that reads back as the same double and ignores the locale, so
// the decimal sign is a point as JSON needs: 1.25 gives "1.25" and 2.0 gives "2".
std::string number(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : "null";
}

std::string pair(const char* a, int x, const char* b, int y) {
  return std::string("{\"") + a + "\":" + std::to_string(x) + ",\"" + b + "\":" + std::to_string(y) + "}";
}

using Op = std::function<std::string(WindowOps&)>;  // answers the JSON of the result

// Maps a command name to the function that produces its answer; a new query needs only a row here.
// The table is built on the first call. The helpers' inner lambdas copy the member pointer, so
// they remain valid after the helpers themselves are gone.
const std::map<std::string, Op, std::less<>>& ops() {
  auto flag = [](bool (WindowOps::*f)() const) {
    return [f](WindowOps& w) { return std::string((w.*f)() ? "true" : "false"); };
  };
  auto size = [](void (WindowOps::*f)(int&, int&) const) {
    return [f](WindowOps& w) { int a = 0, b = 0; (w.*f)(a, b); return pair("width", a, "height", b); };
  };
  auto position = [](void (WindowOps::*f)(int&, int&) const) {
    return [f](WindowOps& w) { int a = 0, b = 0; (w.*f)(a, b); return pair("x", a, "y", b); };
  };
  static const std::map<std::string, Op, std::less<>> table = {
      {"minimize", [](WindowOps& w) { w.minimize(); return std::string("null"); }},
      {"center", [](WindowOps& w) { w.center(); return std::string("null"); }},
      {"internal_toggle_maximize", [](WindowOps& w) { w.toggle_maximize(); return std::string("null"); }},
      {"title", [](WindowOps& w) { return json_quote(w.title()); }},
      {"is_resizable", flag(&WindowOps::is_resizable)},
      {"is_decorated", flag(&WindowOps::is_decorated)},
      {"is_maximized", flag(&WindowOps::is_maximized)},
      {"is_minimized", flag(&WindowOps::is_minimized)},
      {"is_visible", flag(&WindowOps::is_visible)},
      {"is_focused", flag(&WindowOps::is_focused)},
      {"is_fullscreen", flag(&WindowOps::is_fullscreen)},
      {"scale_factor", [](WindowOps& w) { return number(w.scale_factor()); }},
      {"inner_size", size(&WindowOps::inner_size)},
      {"outer_size", size(&WindowOps::outer_size)},
      {"inner_position", position(&WindowOps::inner_position)},
      {"outer_position", position(&WindowOps::outer_position)},
  };
  return table;
}

class WindowService : public Plugin {
 public:
  std::string name() const override { return "window"; }
  std::vector<std::string> init_scripts() const override { return {drag_region_script()}; }
  void setup(Host& host) override { host_ = &host; }

  bool handle(PluginCall&& call) override {
    // An unknown name returns false before the arguments are read, leaving the call unanswered for
    // others. Past the check below, op is a real entry unless one of these two flags is set, so
    // only the last branch may dereference it.
    const bool is_close = call.command == "close", is_drag = call.command == "start_dragging";
    auto op = ops().find(call.command);
    if (!is_close && !is_drag && op == ops().end()) return false;

    json::Args args(call.payload);
    auto label = args.str("label");
    if (auto err = args.error("plugin:window|" + call.command)) {
      call.resolver.reject(json_quote(*err));
      return true;
    }
    // Without a label the call is about the window it came from. Before setup there is no host,
    // which is reported like an unknown label.
    const std::string target = label.value_or(call.window_label);
    WindowOps* w = host_ ? host_->window(target) : nullptr;
    if (!w) {
      call.resolver.reject(json_quote("window not found: " + target));
      return true;
    }
    if (is_close) {
      // Answer before the window goes away; the close itself runs from an idle callback.
      call.resolver.resolve("null");
      w->close();
    } else if (is_drag) {
      if (w->start_dragging())
        call.resolver.resolve("null");
      else
        call.resolver.reject(json_quote("no mouse button is held on the window"));
    } else {
      call.resolver.resolve(op->second(*w));
    }
    return true;
  }

 private:
  Host* host_ = nullptr;
};

class AppService : public Plugin {
 public:
  std::string name() const override { return "app"; }
  void setup(Host& host) override { host_ = &host; }
  bool handle(PluginCall&& call) override {
    // A reference into call, which stays valid because call is not moved from here. A name added
    // to this list needs its own branch below, or it falls to the final null.
    const auto& c = call.command;
    if (c != "name" && c != "version" && c != "identifier" && c != "runtime_version" && c != "bundle_type")
      return false;
    if (!host_) {
      call.resolver.reject(json_quote("the app service is not set up"));
      return true;
    }
    const auto& pkg = host_->package();
    if (c == "name") call.resolver.resolve(json_quote(pkg.name));
    else if (c == "version") call.resolver.resolve(json_quote(pkg.version));
    else if (c == "identifier") call.resolver.resolve(json_quote(pkg.identifier));
    else if (c == "runtime_version") call.resolver.resolve(json_quote(host_->runtime_version()));
    else call.resolver.resolve("null");  // not installed from a package bundle
    return true;
  }

 private:
  Host* host_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> make_window() { return std::make_unique<WindowService>(); }
std::unique_ptr<Plugin> make_app() { return std::make_unique<AppService>(); }

}  // namespace plat::services
