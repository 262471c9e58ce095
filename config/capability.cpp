/*
 * Turns a compact table of services and commands into the lookup form the platform's access check
 * takes. build walks the table once, making one grant per command for the window "main", then
 * files the argument scopes that some grants refer to by number. A scope key therefore ties three
 * places together: its constant, its table row and its entry in command_scopes. The result is
 * built on first use and shared from then on.
 */
#include "config/capability.h"

#include <initializer_list>
#include <utility>

// The capability "default" in resolved form: what the page of window "main" may call.
namespace zarn {
namespace {

using plat::Grant;
using plat::ScopeEntry;
using plat::ScopeRecord;

// One table row: a service and its commands. The service name is written once and joined to each
// command when the grants are built.
struct ServiceGrants {
  const char* service;
  // command name and its scope key (0: none)
  std::initializer_list<std::pair<const char*, uint64_t>> commands;
};

// Scope keys of the scoped commands.
constexpr uint64_t kFetch = 1, kFetchCancel = 2, kFetchSend = 3, kFetchReadBody = 4,
                   kFetchCancelBody = 5, kShellExecute = 6, kShellSpawn = 7;

// A command absent from this table gets no grant from build. Listing one twice under a service
// would leave a single entry, the later one.
const ServiceGrants kGrants[] = {
    {"app",
     {{"bundle_type", 0}, {"identifier", 0}, {"name", 0}, {"register_listener", 0},
      {"remove_listener", 0}, {"runtime_version", 0}, {"version", 0}}},
    {"event", {{"emit", 0}, {"emit_to", 0}, {"listen", 0}, {"unlisten", 0}}},
    {"http",
     {{"fetch", kFetch}, {"fetch_cancel", kFetchCancel}, {"fetch_cancel_body", kFetchCancelBody},
      {"fetch_read_body", kFetchReadBody}, {"fetch_send", kFetchSend}}},
    {"image", {{"from_bytes", 0}, {"from_path", 0}, {"new", 0}, {"rgba", 0}, {"size", 0}}},
    {"menu",
     {{"append", 0}, {"create_default", 0}, {"get", 0}, {"insert", 0}, {"is_checked", 0},
      {"is_enabled", 0}, {"items", 0}, {"new", 0}, {"popup", 0}, {"prepend", 0}, {"remove", 0},
      {"remove_at", 0}, {"set_accelerator", 0}, {"set_as_app_menu", 0},
      {"set_as_help_menu_for_nsapp", 0}, {"set_as_window_menu", 0},
      {"set_as_windows_menu_for_nsapp", 0}, {"set_checked", 0}, {"set_enabled", 0},
      {"set_icon", 0}, {"set_text", 0}, {"text", 0}}},
    {"opener", {{"open_url", 0}, {"reveal_item_in_dir", 0}}},
    {"path",
     {{"basename", 0}, {"dirname", 0}, {"extname", 0}, {"is_absolute", 0}, {"join", 0},
      {"normalize", 0}, {"resolve", 0}, {"resolve_directory", 0}}},
    {"resources", {{"close", 0}}},
    {"shell", {{"execute", kShellExecute}, {"open", 0}, {"spawn", kShellSpawn}}},
    {"tray",
     {{"get_by_id", 0}, {"new", 0}, {"remove_by_id", 0}, {"set_icon", 0},
      {"set_icon_as_template", 0}, {"set_menu", 0}, {"set_show_menu_on_left_click", 0},
      {"set_temp_dir_path", 0}, {"set_title", 0}, {"set_tooltip", 0}, {"set_visible", 0}}},
    {"webview",
     {{"get_all_webviews", 0}, {"internal_toggle_devtools", 0}, {"webview_position", 0},
      {"webview_size", 0}}},
    {"window",
     {{"available_monitors", 0}, {"center", 0}, {"close", 0}, {"current_monitor", 0},
      {"cursor_position", 0}, {"get_all_windows", 0}, {"inner_position", 0}, {"inner_size", 0},
      {"internal_toggle_maximize", 0}, {"is_always_on_top", 0}, {"is_closable", 0},
      {"is_decorated", 0}, {"is_enabled", 0}, {"is_focused", 0}, {"is_fullscreen", 0},
      {"is_maximizable", 0}, {"is_maximized", 0}, {"is_minimizable", 0}, {"is_minimized", 0},
      {"is_resizable", 0}, {"is_visible", 0}, {"minimize", 0}, {"monitor_from_point", 0},
      {"outer_position", 0}, {"outer_size", 0}, {"primary_monitor", 0}, {"scale_factor", 0},
      {"start_dragging", 0}, {"theme", 0}, {"title", 0}}},
};

// Two patterns, one per scheme, in the record's first list; the second list stays empty.
ScopeRecord http_url_scope() {
  return ScopeRecord{{ScopeEntry{{"url", std::string("https://**")}},
                      ScopeEntry{{"url", std::string("http://**")}}},
                     {}};
}

// Ties the name the page uses to the program behind it. Both shell keys get a record from here, so
// execute and spawn stay under the same rule.
ScopeRecord shell_command_scope() {
  return ScopeRecord{{ScopeEntry{{"name", std::string("abrir_quake2")},
                                 {"cmd", std::string("quake2.exe")},
                                 {"args", true},
                                 {"sidecar", false}}},
                     {}};
}

// Filed under the service name rather than a key, since the opener's commands carry 0 in the
// table.
ScopeRecord opener_url_scope() {
  return ScopeRecord{{ScopeEntry{{"url", std::string("mailto:*")}},
                      ScopeEntry{{"url", std::string("tel:*")}},
                      ScopeEntry{{"url", std::string("http://*")}},
                      ScopeEntry{{"url", std::string("https://*")}}},
                     {}};
}

// Fills the grants first, then the scopes. A new scope key also needs an entry in command_scopes
// below, because nothing here checks that every key used in the table has one.
plat::ResolvedCapability build() {
  plat::ResolvedCapability cap;
  cap.identifier = "default";
  for (const auto& s : kGrants) {
    for (const auto& [command, key] : s.commands) {
      Grant g;
      g.local = true;
      g.windows = {"main"};
      // Zero stands for no scope, so scope_key is left as constructed; this is why the real keys
      // start at 1.
      if (key != 0) g.scope_key = key;
      // The service "http" with the command "fetch" gives the key "plugin:http|fetch", whose grant
      // has scope key 1.
      cap.allowed[std::string("plugin:") + s.service + "|" + command] = {g};
    }
  }
  // Each of the five fetch steps has its own key and its own copy of the record, so one step's
  // scope can be changed without touching the others.
  for (uint64_t key : {kFetch, kFetchCancel, kFetchSend, kFetchReadBody, kFetchCancelBody})
    cap.command_scopes[key] = http_url_scope();
  cap.command_scopes[kShellExecute] = shell_command_scope();
  cap.command_scopes[kShellSpawn] = shell_command_scope();
  cap.global_scopes["opener"] = opener_url_scope();
  cap.test_app_commands = false;
  return cap;
}

}  // namespace

const plat::ResolvedCapability& default_capability() {
  // A function-local static is initialised once, even when several threads make the first call,
  // and the returned reference stays valid until the program's statics are destroyed.
  static const plat::ResolvedCapability cap = build();
  return cap;
}

}  // namespace zarn
