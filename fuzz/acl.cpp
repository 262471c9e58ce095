// URL patterns and the capability check, against a small reference of the rules:
// - a pattern matches the whole text, each run of '*' any run of characters, every other
//   character itself (by table, not by backtracking);
// - a call passes when its full name has a grant for the window and local content and no
//   denial; it gets the grant's command scope and its service's global scope;
// - a URL is in scope when some allow entry's pattern matches it and no deny entry's does.
// Checked on the shipped capability and on small capabilities made from the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "config/capability.h"
#include "platform/acl.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// match[i][j]: pattern from i matches text from j.
bool reference_match(const std::string& pattern, const std::string& text) {
  const size_t n = pattern.size(), m = text.size();
  std::vector<std::vector<char>> match(n + 1, std::vector<char>(m + 1, 0));
  match[n][m] = 1;
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m + 1; j-- > 0;) {
      if (pattern[i] == '*') match[i][j] = match[i + 1][j] || (j < m && match[i][j + 1]);
      else match[i][j] = j < m && pattern[i] == text[j] && match[i + 1][j + 1];
    }
  }
  return match[0][0];
}

struct Expected {
  bool granted = false;
  const plat::ScopeRecord* command = nullptr;
  const plat::ScopeRecord* global = nullptr;
};

bool reference_grant(const plat::Grant& g, const std::string& label, bool local) {
  if (!g.local || !local) return false;
  for (const auto& p : g.windows)
    if (reference_match(p, label)) return true;
  for (const auto& p : g.webviews)
    if (reference_match(p, label)) return true;
  return false;
}

Expected reference_check(const plat::ResolvedCapability& cap, const std::string& name, const std::string& label,
                         bool local) {
  Expected out;
  const std::string prefix = "plugin:";
  if (name.compare(0, prefix.size(), prefix) != 0) return out;
  const size_t bar = name.find('|', prefix.size());
  if (bar == std::string::npos || bar == prefix.size() || bar + 1 == name.size()) return out;
  if (auto d = cap.denied.find(name); d != cap.denied.end())
    for (const auto& g : d->second)
      if (reference_grant(g, label, local)) return out;
  auto a = cap.allowed.find(name);
  if (a == cap.allowed.end()) return out;
  for (const auto& g : a->second) {
    if (!reference_grant(g, label, local)) continue;
    const plat::ScopeRecord* command = nullptr;
    if (g.scope_key) {
      auto sc = cap.command_scopes.find(*g.scope_key);
      if (sc == cap.command_scopes.end()) continue;
      command = &sc->second;
    }
    out.granted = true;
    out.command = command;
    auto gl = cap.global_scopes.find(name.substr(prefix.size(), bar - prefix.size()));
    out.global = gl == cap.global_scopes.end() ? nullptr : &gl->second;
    return out;
  }
  return out;
}

bool reference_in_scope(const plat::CallScopes& scopes, const std::string& url) {
  bool allowed = false, denied = false;
  for (const plat::ScopeRecord* rec : {scopes.command, scopes.global}) {
    if (!rec) continue;
    for (bool deny : {false, true})
      for (const auto& entry : deny ? rec->deny : rec->allow) {
        auto it = entry.find("url");
        if (it == entry.end()) continue;
        const auto* pattern = std::get_if<std::string>(&it->second);
        if (pattern && reference_match(*pattern, url)) (deny ? denied : allowed) = true;
      }
  }
  return allowed && !denied;
}

void compare(const plat::ResolvedCapability& cap, const std::string& name, const std::string& label, bool local,
             const std::string& url) {
  const plat::Acl acl(cap);
  const auto got = acl.check(name, label, local);
  const Expected want = reference_check(cap, name, label, local);
  check(got.has_value() == want.granted);
  if (!got) return;
  check(got->command == want.command && got->global == want.global);
  check(plat::url_in_scope(*got, url) == reference_in_scope(*got, url));
}

// Short texts over a small alphabet, so that names, patterns and URLs meet often.
std::string small_text(FuzzedDataProvider& in, size_t most) {
  static const char kAlphabet[] = "*ab/:|.-pluginxhtps";
  std::string s;
  const size_t n = in.ConsumeIntegralInRange<size_t>(0, most);
  for (size_t i = 0; i < n && in.remaining_bytes(); ++i)
    s.push_back(in.ConsumeBool() ? kAlphabet[in.ConsumeIntegralInRange<size_t>(0, sizeof kAlphabet - 2)]
                                 : static_cast<char>(in.ConsumeIntegral<uint8_t>()));
  return s;
}

plat::ScopeRecord small_scope(FuzzedDataProvider& in) {
  plat::ScopeRecord rec;
  for (int deny = 0; deny < 2; ++deny) {
    const int entries = in.ConsumeIntegralInRange(0, 2);
    for (int i = 0; i < entries; ++i) {
      plat::ScopeEntry e;
      if (in.ConsumeBool()) e["url"] = small_text(in, 12);
      else e["url"] = in.ConsumeBool();
      (deny ? rec.deny : rec.allow).push_back(std::move(e));
    }
  }
  return rec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string pattern = small_text(in, 24), text = small_text(in, 40);
  check(plat::url_pattern_match(pattern, text) == reference_match(pattern, text));

  // The shipped capability, asked about a name near its own.
  const auto& shipped = zarn::default_capability();
  std::string name;
  if (in.ConsumeBool()) {
    auto it = shipped.allowed.begin();
    std::advance(it, in.ConsumeIntegralInRange<size_t>(0, shipped.allowed.size() - 1));
    name = it->first;
    if (in.ConsumeBool()) name.insert(in.ConsumeIntegralInRange<size_t>(0, name.size()), small_text(in, 2));
  } else {
    name = "plugin:" + small_text(in, 16);
  }
  const std::string label = in.ConsumeBool() ? "main" : small_text(in, 6);
  const std::string url = in.ConsumeBool() ? std::string(in.ConsumeBool() ? "https://" : "http://") + small_text(in, 12)
                                           : small_text(in, 16);
  compare(shipped, name, label, true, url);

  // A small capability of the input's own.
  plat::ResolvedCapability cap;
  const std::vector<std::string> names = {"plugin:a|x", "plugin:a|y", "plugin:b|x", name};
  for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) {
    plat::Grant g;
    g.local = in.ConsumeIntegralInRange(0, 7) != 0;
    for (int w = in.ConsumeIntegralInRange(0, 2); w > 0; --w) g.windows.push_back(small_text(in, 6));
    for (int w = in.ConsumeIntegralInRange(0, 1); w > 0; --w) g.webviews.push_back(small_text(in, 6));
    if (in.ConsumeBool()) g.scope_key = in.ConsumeIntegralInRange<uint64_t>(1, 3);
    const std::string& target = names[in.ConsumeIntegralInRange<size_t>(0, names.size() - 1)];
    (in.ConsumeIntegralInRange(0, 3) == 0 ? cap.denied : cap.allowed)[target].push_back(std::move(g));
  }
  for (uint64_t key = 1; key <= 2; ++key)
    if (in.ConsumeBool()) cap.command_scopes[key] = small_scope(in);
  for (const char* service : {"a", "b"})
    if (in.ConsumeBool()) cap.global_scopes[service] = small_scope(in);
  const std::string asked = names[in.ConsumeIntegralInRange<size_t>(0, names.size() - 1)];
  compare(cap, asked, label, in.ConsumeBool(), url);
  return 0;
}
