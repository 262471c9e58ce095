/*
 * Drives the opener service through its command interface and checks both the answer it gives and
 * what the desktop was really asked to open. A fake desktop registers a small script as the
 * default handler, and the script appends each address it receives to a record file. A test first
 * makes a call, then polls that file, because the launched handler runs as a separate process and
 * may finish after the answer. The record is shared by the tests and never cleared, so they look
 * for their own addresses in it and don't compare the whole list.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/services/services.h"
#include "service_host.h"

namespace {

using namespace testing_host;

// A desktop whose default handler for every scheme the opener may use is a recorder
// script: GIO reads these folders on first use, so they are set before any test runs.
struct Desktop {
  TempDir root;
  // Built from root, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path record = root.path() / "opened.txt";
  Desktop() {
    const auto data = root.path() / "data", config = root.path() / "config";
    // The script writes its first argument as one line. Using the '%s\n' format keeps percent
    // signs in an address from being read as printf directives.
    write_file(root.path() / "recorder", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n",
               fs::perms::owner_all);
    write_file(data / "applications" / "zarn-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (root.path() / "recorder").string() +
                   " %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/http;x-scheme-handler/https;"
                   "x-scheme-handler/tel;inode/directory;\n");
    std::string list = "[Default Applications]\n";
    for (const char* t : {"x-scheme-handler/mailto", "x-scheme-handler/http", "x-scheme-handler/https",
                          "x-scheme-handler/tel", "inode/directory"})
      list += std::string(t) + "=zarn-recorder.desktop\n";
    write_file(config / "mimeapps.list", list);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The system-wide folders are redirected as well as the user's, so handlers installed on the
    // machine are not consulted.
    setenv("XDG_DATA_DIRS", data.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
  }
  // The addresses opened so far, once all of `want` are among them (or the time is up).
  std::vector<std::string> opened(const std::vector<std::string>& want) {
    std::vector<std::string> lines;
    // Waits at most about 5 seconds: 250 passes with a 20 ms sleep each. The file is read from its
    // start on every pass, hence the clear.
    for (int i = 0; i < 250; ++i) {
      lines.clear();
      std::istringstream in(read_file(record));
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      bool all = true;
      // Whole lines are compared, so an address that was cut short or escaped differently does not
      // count as found.
      for (const auto& w : want) all = all && std::find(lines.begin(), lines.end(), w) != lines.end();
      if (all) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }
};
Desktop& desktop() {
  static Desktop d;
  return d;
}
// Initialising this namespace-scope constant runs the Desktop constructor before main starts the
// tests, so the environment is in place before GIO caches it.
const bool desktop_ready = (desktop(), true);

TEST(Opener, OpensAddressesOfTheScopeWithTheDefaultHandler) {
  auto opener = plat::services::make_opener();
  // The query with an ampersand shows that an address reaches the handler whole, with no shell
  // splitting it.
  const std::vector<std::string> urls = {"mailto:zarn@example.org", "https://example.org/zarn?x=1&y=2",
                                         "http://127.0.0.1:9/", "tel:+34600000000"};
  for (const auto& u : urls)
    EXPECT_EQ(call(*opener, "open_url", "{\"url\":" + quoted(u) + "}"), (Answer{true, "null"})) << u;
  auto opened = desktop().opened(urls);
  for (const auto& u : urls) EXPECT_NE(std::find(opened.begin(), opened.end(), u), opened.end()) << u;
}

TEST(Opener, RefusesWhatTheScopeDoesNotAllow) {
  auto opener = plat::services::make_opener();
  // The upper-case HTTPS entry is refused although the lower-case scheme is allowed, so the scope
  // match is case-sensitive.
  for (const char* u : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/", "HTTPS://example.org/",
                        "/usr/bin/xterm", ""}) {
    EXPECT_EQ(call(*opener, "open_url", std::string("{\"url\":") + quoted(u) + "}"),
              (Answer{false, quoted(std::string("Not allowed to open url ") + u)}))
        << u;
  }
  EXPECT_EQ(call(*opener, "open_url", "{}"),
            (Answer{false, quoted("invalid args `url` for command `plugin:opener|open_url`: missing required key")}));
  // The shipped scope has no paths: no folder is revealed.
  EXPECT_EQ(call(*opener, "reveal_item_in_dir", R"({"path":"/etc/passwd"})"),
            (Answer{false, quoted("Not allowed to open path /etc/passwd")}));
  // There is no answer at all here, unlike the refusals above, which answer with false and a
  // message.
  EXPECT_EQ(call(*opener, "open_path", R"({"path":"/etc/passwd"})"), std::nullopt);
}

TEST(Opener, RevealsAFolderWithinAPathScope) {
  TempDir games;
  write_file(games.path() / "zarn dir" / "pak0.pak", "x");
  plat::ScopeRecord scope;
  // The star has to match across a slash: the file lies one folder deeper, at "zarn dir/pak0.pak".
  scope.allow.push_back({{"path", games.str() + "/*"}});
  auto opener = plat::services::make_opener();
  std::promise<Answer> p;
  plat::PluginCall c;
  c.command = "reveal_item_in_dir";
  c.payload = plat::Payload::from_json("{\"path\":" + quoted((games.path() / "zarn dir" / "pak0.pak").string()) + "}");
  c.resolver = plat::Resolver([&](bool ok, std::string j) { p.set_value({ok, j}); });
  // The call holds a pointer to the scope, so the local record must outlive the handling; waiting
  // on the future below ensures that.
  c.scopes.global = &scope;
  ASSERT_TRUE(opener->handle(std::move(c)));
  EXPECT_EQ(p.get_future().get(), (Answer{true, "null"}));
  // GIO hands a local folder to a %u handler as its path.
  const std::string folder = games.str() + "/zarn dir";
  // The path given was the file, but what gets opened is its parent folder, with the space
  // unescaped.
  auto opened = desktop().opened({folder});
  EXPECT_NE(std::find(opened.begin(), opened.end(), folder), opened.end()) << read_file(desktop().record);
}

TEST(Opener, InjectsTheLinkScript) {
  auto scripts = plat::services::make_opener()->init_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("plugin:opener|open_url"), std::string::npos);
}

}  // namespace
