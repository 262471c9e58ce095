#pragma once
// An HTTPS server on 127.0.0.1 with a certificate made for the test, and a way to have the
// system's trust store hold that certificate for this test alone.
#include <httplib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "unit/loopback_server.h"
#include "unit/private_mounts.h"

namespace zarn::testing {

class TlsLoopbackServer {
 public:
  // The store that libcurl and OpenSSL read on Debian.
  static constexpr const char* system_bundle = "/etc/ssl/certs/ca-certificates.crt";

  TlsLoopbackServer() : dir_(make_dir()), made_(make_certificate(dir_)), server_(cert().c_str(), key().c_str()) {}
  ~TlsLoopbackServer() {
    stop();
    if (trusted_) ::umount2(system_bundle, MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool made() const { return made_ && server_.is_valid(); }
  httplib::SSLServer& server() { return server_; }
  std::string cert() const { return dir_ + "/cert.pem"; }
  std::string key() const { return dir_ + "/key.pem"; }

  void start() { port_ = serve_on_loopback(server_, thread_); }
  void stop() { stop_serving(server_, thread_); }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  // Lays the certificate over the system bundle in a private mount namespace; false when the
  // machine allows none.
  bool trust_as_system() {
    trusted_ = private_mounts() && ::mount(cert().c_str(), system_bundle, nullptr, MS_BIND, nullptr) == 0;
    return trusted_;
  }

 private:
  static std::string make_dir() {
    char tmpl[] = "/tmp/zarn-tls-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    return d ? d : "/nonexistent";
  }
  static bool make_certificate(const std::string& dir) {
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 1 -keyout " +
                            dir + "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

  std::string dir_;
  bool made_ = false;
  bool trusted_ = false;
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace zarn::testing
