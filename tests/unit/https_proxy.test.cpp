// The three fetching commands reach https addresses through the environment's proxy, which
// tunnels with CONNECT; the server's certificate is trusted as the system's for the test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "services/download.h"
#include "services/q2servers.h"
#include "services/server_list.h"
#include "tools/fixtures/connect_proxy.h"
#include "tools/fixtures/fake_serverlist.h"
#include "unit/digest.h"
#include "unit/diag_capture.h"
#include "unit/loopback_server.h"
#include "unit/tls_loopback.h"

namespace fs = std::filesystem;
using namespace zarn;

namespace {

class HttpsProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tls.made()) << "openssl could not make a certificate";
    // GTEST_SKIP returns from SetUp, so no route is added, https_proxy stays unset and the test
    // body does not run. TearDown still runs, and unsetting an absent variable changes nothing.
    if (!tls.trust_as_system()) GTEST_SKIP() << "this machine allows no private mount namespace";
    ASSERT_TRUE(proxy.ok());
    tls.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(fixtures::render_page(fixtures::generated_rows(2, "127.0.0.1", 27950)), "text/html");
    });
    tls.server().Get("/servers.json", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(fixtures::render_json(fixtures::generated_rows(3, "127.0.0.1", 27960)), "application/json");
    });
    tls.server().Get("/zarn/pak0.pak", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(file, "application/octet-stream");
    });
    tls.start();
    for (const char* v : {"no_proxy", "NO_PROXY"}) ::unsetenv(v);
    ::setenv("https_proxy", proxy.url().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("https_proxy"); }

  // Each request went through one tunnel to the server.
  void expect_tunnelled(size_t requests) {
    EXPECT_EQ(proxy.targets(), std::vector<std::string>(requests, "127.0.0.1:" + std::to_string(tls.port())));
  }

  // Not started by the fixture: it is here for its constructor, which unsets the proxy variables
  // before SetUp puts in its own https_proxy.
  zarn::testing::LoopbackServer clears_proxy_variables;
  zarn::testing::TlsLoopbackServer tls;
  fixtures::ConnectProxy proxy;
  // 200003 bytes with a tail unlike the rest, so a body cut short changes both the size and the
  // digest.
  const std::string file = std::string(200000, 'q') + "end";
};

TEST_F(HttpsProxy, Scrape) {
  zarn::testing::DiagCapture diag;
  auto rows = fetch_q2servers_from(tls.url("/"));
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows.value().size(), 2u);
  EXPECT_EQ(rows.value()[1], (ServerConfig{"127.0.0.1", 27951, "Zarn Fixture 2", "q2dm2", 1, 16}));
  expect_tunnelled(1);
}

TEST_F(HttpsProxy, JsonList) {
  auto rows = fetch_server_list(tls.url("/servers.json"));
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows.value().size(), 3u);
  EXPECT_EQ(rows.value()[2].port, 27962);
  expect_tunnelled(1);
}

TEST_F(HttpsProxy, Download) {
  char tmpl[] = "/tmp/zarn-proxy-dl-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path before = fs::current_path();
  // The target path given below is relative, so the file lands under the current folder.
  fs::current_path(root);
  auto r = download_file(tls.url("/zarn/pak0.pak"), "zarn/pak0.pak");
  // Restored before the assertions: a failing ASSERT returns at once and would leave later tests
  // in a removed folder.
  fs::current_path(before);
  std::error_code ec;
  // The error_code form does not throw for a missing file, so the folder is still removed and the
  // checks below report the failure.
  const auto size = fs::file_size(root / "zarn/pak0.pak", ec);
  fs::remove_all(root, ec);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "Descargado en: " + (root / "zarn/pak0.pak").string() +
                           ", MD5: " + zarn::testing::hex_digest(file, EVP_md5()));
  EXPECT_EQ(size, file.size());
  expect_tunnelled(1);
}

// A proxy that refuses the tunnel is a failure to send, not an answer of the server.
TEST_F(HttpsProxy, RefusedTunnel) {
  fixtures::ConnectProxy refusing({.status = 403});
  ::setenv("https_proxy", refusing.url().c_str(), 1);
  auto rows = fetch_server_list(tls.url("/servers.json"));
  ASSERT_FALSE(rows.ok());
  EXPECT_TRUE(rows.error().starts_with("error sending request for url (" + tls.url("/servers.json") + "): "))
      << rows.error();
}

}  // namespace
