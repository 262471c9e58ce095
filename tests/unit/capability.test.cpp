// The capability "default" held against the shipped permission table, written out here
// independently of the table in config/.
#include "config/capability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace {

using plat::ScopeEntry;
using plat::ScopeRecord;

// Keyed by service, with the bare command names. The first test joins them to full names, so "app"
// and "version" become "plugin:app|version". Each list has to stay in byte order, which that test
// checks. Adding or removing a name here also means changing the service's number in
// kCountPerService and the total of 102.
const std::map<std::string, std::vector<std::string>> kExpected = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
             "runtime_version", "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
              "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
              "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
              "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
    {"resources", {"close"}},
    {"shell", {"execute", "open", "spawn"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
              "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                 "webview_size"}},
    {"window", {"available_monitors", "center", "close", "current_monitor", "cursor_position",
                "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
                "outer_position", "outer_size", "primary_monitor", "scale_factor",
                "start_dragging", "theme", "title"}},
};

// Typed by hand rather than taken from kExpected, so a name lost or added there by accident shows
// up as a mismatch for its service. The numbers add up to 102.
const std::map<std::string, size_t> kCountPerService = {
    {"app", 7},  {"event", 4},     {"http", 5},   {"image", 5},    {"menu", 22},   {"opener", 2},
    {"path", 8}, {"resources", 1}, {"shell", 3},  {"tray", 11},    {"webview", 4}, {"window", 30}};

// The names that must carry a scope key; a granted name absent from this map must have none. The
// same numbers index command_scopes in the ScopeRecords test: 1 to 5 lead to the http record, 6
// and 7 to the shell record.
const std::map<std::string, uint64_t> kScopeKeys = {
    {"plugin:http|fetch", 1},           {"plugin:http|fetch_cancel", 2},
    {"plugin:http|fetch_send", 3},      {"plugin:http|fetch_read_body", 4},
    {"plugin:http|fetch_cancel_body", 5}, {"plugin:shell|execute", 6},
    {"plugin:shell|spawn", 7}};

// memcmp compares the bytes as unsigned over the shorter length. On a tie the shorter string goes
// first, so "fetch" sorts before "fetch_cancel" and equal strings are not less than each other.
bool byte_less(const std::string& a, const std::string& b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return c < 0 || (c == 0 && a.size() < b.size());
}

TEST(Capability, AllowsExactlyTheGrantedNamesInByteOrder) {
  const auto& cap = zarn::default_capability();
  EXPECT_EQ(cap.identifier, "default");

  std::vector<std::string> expected;
  std::map<std::string, size_t> per_service;
  for (const auto& [service, commands] : kExpected) {
    per_service[service] = commands.size();
    EXPECT_TRUE(std::is_sorted(commands.begin(), commands.end(), byte_less)) << service;
    for (const auto& c : commands) expected.push_back("plugin:" + service + "|" + c);
  }
  EXPECT_EQ(per_service, kCountPerService);
  // Sorted lists under sorted services do not guarantee sorted full names, because '|' has a
  // higher byte value than the lowercase letters. A service "apple" would follow "app" in the map,
  // yet "plugin:apple|" sorts before "plugin:app|".
  std::sort(expected.begin(), expected.end(), byte_less);
  ASSERT_EQ(expected.size(), 102u);

  std::vector<std::string> actual;
  for (const auto& [name, grants] : cap.allowed) actual.push_back(name);
  EXPECT_EQ(actual, expected);  // same names, and the table iterates them in byte order
  EXPECT_TRUE(std::is_sorted(actual.begin(), actual.end(), byte_less));
  EXPECT_TRUE(cap.denied.empty());
  EXPECT_FALSE(cap.test_app_commands);
}

TEST(Capability, RuntimeVersionSortsBetweenRemoveListenerAndVersion) {
  const auto& a = zarn::default_capability().allowed;
  auto it = a.find("plugin:app|runtime_version");
  // Has to stop the test on a missing name, since std::next must not step from end().
  ASSERT_NE(it, a.end());
  EXPECT_EQ(std::prev(it)->first, "plugin:app|remove_listener");
  EXPECT_EQ(std::next(it)->first, "plugin:app|version");
}

TEST(Capability, EveryNameHasOneLocalGrantForMainWithItsScopeKey) {
  for (const auto& [name, grants] : zarn::default_capability().allowed) {
    // An assertion rather than an expectation, because front() on an empty list is undefined.
    ASSERT_EQ(grants.size(), 1u) << name;
    const auto& g = grants.front();
    EXPECT_TRUE(g.local) << name;
    EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(g.webviews.empty()) << name;
    // Names outside kScopeKeys must have no key at all. For the others the comparison is between
    // optionals, so an absent key fails as well as a wrong number.
    auto key = kScopeKeys.find(name);
    if (key == kScopeKeys.end())
      EXPECT_FALSE(g.scope_key.has_value()) << name;
    else
      EXPECT_EQ(g.scope_key, std::optional<uint64_t>(key->second)) << name;
  }
}

TEST(Capability, ScopeRecords) {
  const auto& cap = zarn::default_capability();
  const ScopeRecord http{{ScopeEntry{{"url", std::string("https://**")}},
                          ScopeEntry{{"url", std::string("http://**")}}},
                         {}};
  const ScopeRecord shell{{ScopeEntry{{"name", std::string("abrir_quake2")},
                                      {"cmd", std::string("quake2.exe")},
                                      {"args", true},
                                      {"sidecar", false}}},
                          {}};
  const ScopeRecord opener{{ScopeEntry{{"url", std::string("mailto:*")}},
                            ScopeEntry{{"url", std::string("tel:*")}},
                            ScopeEntry{{"url", std::string("http://*")}},
                            ScopeEntry{{"url", std::string("https://*")}}},
                           {}};
  // The whole maps are compared, so an extra key fails just as a missing one does. Every key has
  // its own record, even where the contents are equal, as for 1 to 5.
  const std::map<uint64_t, ScopeRecord> expected = {{1, http}, {2, http}, {3, http}, {4, http},
                                                    {5, http}, {6, shell}, {7, shell}};
  EXPECT_EQ(cap.command_scopes, expected);
  const std::map<std::string, ScopeRecord> global = {{"opener", opener}};
  EXPECT_EQ(cap.global_scopes, global);
}

// Also covers shell, opener and the bare name "file_exists", which has no "plugin:" prefix. These
// are exact lookups in the table, so they say nothing about similar names.
TEST(Capability, WindowCommandsThatChangeTheWindowAreNotGranted) {
  const auto& a = zarn::default_capability().allowed;
  for (const char* name : {"plugin:window|maximize", "plugin:window|hide", "plugin:window|show",
                           "plugin:window|set_size", "plugin:shell|kill",
                           "plugin:shell|stdin_write", "plugin:opener|open_path", "file_exists"})
    EXPECT_EQ(a.count(name), 0u) << name;
}

}  // namespace
