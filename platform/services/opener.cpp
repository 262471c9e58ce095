/*
 * Answers two commands by passing an address to open_uri: a URL as given, or the folder of a path
 * turned into a file URI. Each command parses its arguments, checks them against its scope and
 * only then touches the desktop, and it resolves with null or rejects with a text.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "platform/acl.h"
#include "platform/services/desktop.h"
#include "platform/services/json.h"
#include "platform/services/scripts.h"
#include "platform/services/services.h"

// The opener: web, mail and telephone addresses to the desktop's default handler, within
// the opener's URL scope; and a file's folder shown in the file manager, within its paths.
namespace plat::services {
namespace {

// Denied patterns are tested first, so a deny entry beats an allow entry. A path that matches
// nothing is refused.
bool path_in_scope(const CallScopes& scopes, const std::string& path) {
  for (const auto& p : scope_values(scopes, "path", true))
    if (url_pattern_match(p, path)) return false;
  for (const auto& p : scope_values(scopes, "path", false))
    if (url_pattern_match(p, path)) return true;
  return false;
}

std::string file_uri(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

class OpenerService : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  std::vector<std::string> init_scripts() const override { return {link_script()}; }

  bool handle(PluginCall&& call) override {
    if (call.command == "open_url") {
      open_url(std::move(call));
      return true;
    }
    if (call.command == "reveal_item_in_dir") {
      reveal(std::move(call));
      return true;
    }
    return false;
  }

 private:
  static void open_url(PluginCall&& call) {
    json::Args args(call.payload);
    args.require("url");
    auto url = args.str("url");
    auto with = args.str("with");
    // Must precede the use of url, which is empty when the key was missing or not a string.
    if (auto err = args.error("plugin:opener|open_url")) return call.resolver.reject(json_quote(*err));
    if (!url_in_scope(call.scopes, *url)) return call.resolver.reject(json_quote("Not allowed to open url " + *url));
    // Refused openly, so the caller does not take the default handler for the program it named.
    if (with) return call.resolver.reject(json_quote("opening with a named program is not supported"));
    if (auto err = open_uri(*url)) return call.resolver.reject(json_quote(*err));
    call.resolver.resolve("null");
  }

  static void reveal(PluginCall&& call) {
    json::Args args(call.payload);
    args.require("path");
    auto path = args.str("path");
    if (auto err = args.error("plugin:opener|reveal_item_in_dir")) return call.resolver.reject(json_quote(*err));
    // Comes before stat, so the answer for a path out of scope does not tell whether it exists.
    if (!path_in_scope(call.scopes, *path))
      return call.resolver.reject(json_quote("Not allowed to open path " + *path));
    struct stat st{};
    if (path->empty() || (*path)[0] != '/' || ::stat(path->c_str(), &st) != 0)
      return call.resolver.reject(json_quote("path not found: " + *path));
    // A directory is shown itself, a file through its parent: "/etc/hosts" has its last slash at 4
    // and gives "/etc". For "/hosts" that slash is at 0, and the minimum length of 1 keeps "/".
    std::string dir = S_ISDIR(st.st_mode) ? *path : path->substr(0, std::max<size_t>(path->rfind('/'), 1));
    if (auto err = open_uri(file_uri(dir))) return call.resolver.reject(json_quote(*err));
    call.resolver.resolve("null");
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener() { return std::make_unique<OpenerService>(); }

}  // namespace plat::services
