/*
 * Tests the access check for page calls and the URL patterns that narrow it. The check takes a
 * command, a window label and whether the content is local, and yields the call's scopes or
 * nothing; url_in_scope then decides whether one URL fits such scopes. Some cases use the
 * compiled-in capability and others small hand-built ones, so changed grants or scope keys in the
 * former show up here.
 */
#include "platform/acl.h"

#include <gtest/gtest.h>

#include "config/capability.h"

namespace {

using plat::Acl;
using plat::CallScopes;

// One call and whether it should be granted; only the presence of a result is compared, not its
// scopes.
struct CheckCase {
  const char* name;
  const char* window;
  bool local;
  bool granted;
};

// Most refused rows differ from a granted one in a single respect, such as the window, the origin
// or the letter case, so a failure points at the rule that broke.
TEST(Acl, ChecksNameWindowAndOrigin) {
  const Acl acl(zarn::default_capability());
  const CheckCase cases[] = {
      {"plugin:window|minimize", "main", true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:shell|spawn", "main", true, true},
      {"plugin:app|runtime_version", "main", true, true},
      {"plugin:window|maximize", "main", true, false},
      {"plugin:shell|kill", "main", true, false},
      {"plugin:shell|stdin_write", "main", true, false},
      {"plugin:opener|open_path", "main", true, false},
      {"plugin:window|minimize", "other", true, false},   // another window
      {"plugin:window|minimize", "main2", true, false},   // whole label, not a prefix
      {"plugin:window|minimize", "", true, false},
      {"plugin:window|minimize", "main", false, false},   // remote content
      {"plugin:Window|minimize", "main", true, false},    // case matters
      {"plugin:window|", "main", true, false},
      {"plugin:|minimize", "main", true, false},
      {"plugin:window", "main", true, false},
      {"window|minimize", "main", true, false},
      {"file_exists", "main", true, false},               // own commands are not its business
  };
  for (const auto& c : cases)
    EXPECT_EQ(acl.check(c.name, c.window, c.local).has_value(), c.granted)
        << c.name << " from " << c.window << (c.local ? " local" : " remote");
}

TEST(Acl, RefusalText) {
  EXPECT_EQ(Acl::refusal("plugin:window|maximize"),
            "Command plugin:window|maximize not allowed by ACL");
}

// Compares addresses, not contents: the scopes must point into the capability given to the Acl.
// That capability therefore has to outlive both the Acl and its results.
TEST(Acl, ScopedCallsGetTheirCommandScopeAndTheServiceGlobalScope) {
  const auto& cap = zarn::default_capability();
  const Acl acl(cap);

  auto fetch = acl.check("plugin:http|fetch_send", "main", true);
  ASSERT_TRUE(fetch);
  // The keys 3 and 7 below belong to the compiled-in capability and must follow it if its records
  // are renumbered.
  EXPECT_EQ(fetch->command, &cap.command_scopes.at(3));
  EXPECT_EQ(fetch->global, nullptr);

  auto spawn = acl.check("plugin:shell|spawn", "main", true);
  ASSERT_TRUE(spawn);
  EXPECT_EQ(spawn->command, &cap.command_scopes.at(7));

  auto open = acl.check("plugin:opener|open_url", "main", true);
  ASSERT_TRUE(open);
  // A service-wide scope arrives in global, while command stays null because this command has no
  // record of its own.
  EXPECT_EQ(open->command, nullptr);
  EXPECT_EQ(open->global, &cap.global_scopes.at("opener"));

  auto minimize = acl.check("plugin:window|minimize", "main", true);
  ASSERT_TRUE(minimize);
  // Granted with both pointers null: a call without scopes is still allowed, so the result itself
  // must be tested, not its members.
  EXPECT_EQ(minimize->command, nullptr);
  EXPECT_EQ(minimize->global, nullptr);
}

// One window pattern serves three commands: the first is only allowed, the second is both allowed
// and denied, and the third is allowed but names a scope record that does not exist. Only the
// first may pass.
TEST(Acl, DeniedWinsAndAMissingScopeRefuses) {
  plat::ResolvedCapability cap;
  plat::Grant g;
  // The label "main" fits "ma*", so the refusals below cannot come from the window.
  g.windows = {"ma*"};
  cap.allowed["plugin:x|a"] = {g};
  cap.allowed["plugin:x|b"] = {g};
  cap.denied["plugin:x|b"] = {g};
  plat::Grant scoped = g;
  scoped.scope_key = 9;  // no such record
  cap.allowed["plugin:x|c"] = {scoped};
  const Acl acl(cap);
  EXPECT_TRUE(acl.check("plugin:x|a", "main", true));
  EXPECT_FALSE(acl.check("plugin:x|b", "main", true));
  EXPECT_FALSE(acl.check("plugin:x|c", "main", true));
}

struct MatchCase {
  const char* pattern;
  const char* url;
  bool match;
};

// A star stands for any run of characters, even an empty one, and the pattern must cover the whole
// text. "a*b*c" takes "aXXbYYc" but not "aXXbYY", which has no final "c".
TEST(UrlPattern, WildcardsAndWholeUrl) {
  const MatchCase cases[] = {
      {"https://**", "https://example.com/", true},
      {"https://**", "https://storage.example.org:8443/zarn-bucket/assets/version.json?x=1#f", true},
      {"https://**", "https://", true},
      {"http://**", "http://127.0.0.1:18481/zarn-bucket/assets/version.json", true},
      {"https://**", "http://example.com/", false},
      {"https://**", "HTTPS://example.com/", false},     // case-sensitive
      {"https://**", "xhttps://example.com/", false},    // whole URL
      {"http://**", "ftp://example.com/", false},
      {"https://*", "https://a/b/c", true},              // '*' crosses '/'
      {"mailto:*", "mailto:zarn@example.org", true},
      {"mailto:*", "mailto:", true},
      {"mailto:*", "MAILTO:a@b", false},
      {"tel:*", "tel:+34 600 000 000", true},
      {"http://*", "file:///etc/passwd", false},
      {"https://*", "file:///etc/passwd", false},
      {"https://*", "javascript:alert(1)//https://", false},
      {"main", "main", true},
      {"main", "mainx", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*.json", "x/y.json", true},
      {"*.json", "x/y.json5", false},
      {"", "", true},
      {"", "x", false},
      {"?", "x", false},                                  // only '*' is a wildcard
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::url_pattern_match(c.pattern, c.url), c.match) << c.pattern << " ~ " << c.url;
}

TEST(UrlPattern, ScopesOfTheCapability) {
  const auto& cap = zarn::default_capability();
  // Each scope set fills one pointer only, so the command scope and the global scope are tested
  // apart. The mailto and tel rows show the difference: only the opener's list takes them.
  const CallScopes http{&cap.command_scopes.at(1), nullptr};
  const CallScopes opener{nullptr, &cap.global_scopes.at("opener")};
  const struct {
    const char* url;
    bool http, opener;
  } cases[] = {
      {"https://storage.example.org/zarn-bucket/assets/version.json", true, true},
      {"http://10.0.0.5:8080/x?y", true, true},
      {"mailto:zarn@example.org", false, true},
      {"tel:600000000", false, true},
      {"file:///etc/passwd", false, false},
      {"ftp://example.com/", false, false},
      {"data:text/html,hi", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::url_in_scope(http, c.url), c.http) << c.url;
    EXPECT_EQ(plat::url_in_scope(opener, c.url), c.opener) << c.url;
  }
  EXPECT_FALSE(plat::url_in_scope(CallScopes{}, "https://example.com/"));  // no scope, no URL
}

// The blocked URL fits the allow entry as well, so its refusal shows that a deny match overrides
// an allow match.
TEST(UrlPattern, DenyEntryWins) {
  plat::ScopeRecord rec;
  rec.allow.push_back({{"url", std::string("https://**")}});
  rec.deny.push_back({{"url", std::string("https://blocked.example/*")}});
  const CallScopes s{&rec, nullptr};
  EXPECT_TRUE(plat::url_in_scope(s, "https://ok.example/x"));
  EXPECT_FALSE(plat::url_in_scope(s, "https://blocked.example/x"));
}

}  // namespace
