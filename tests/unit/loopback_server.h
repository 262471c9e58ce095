#pragma once
// An HTTP server on 127.0.0.1 on a free port, for the tests of the client and the download.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace zarn::testing {

// A socket of the given type bound on 127.0.0.1 to a port the system picks; *port tells it.
inline int bind_loopback(int type, int* port) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// A loopback port of the given socket type that was free a moment ago: nothing listens there.
inline int free_loopback_port(int type) {
  int port = 0;
  ::close(bind_loopback(type, &port));
  return port;
}

// Binds `server` (an httplib::Server or SSLServer) on 127.0.0.1 now, so that connections queue
// from here on, and serves on `thread`; gives the port.
template <class S>
int serve_on_loopback(S& server, std::thread& thread) {
  const int port = server.bind_to_any_port("127.0.0.1");
  thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() is a no-op until the loop runs, and would leave join() waiting forever.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

template <class S>
void stop_serving(S& server, std::thread& thread) {
  if (thread.joinable()) {
    server.stop();
    thread.join();
  }
}

class LoopbackServer {
 public:
  LoopbackServer() {
    // A proxy in the environment must not take the loopback requests.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(v);
  }
  ~LoopbackServer() { stop(); }

  httplib::Server& server() { return server_; }

  // Binds now (connections queue from here on) and serves on a thread of its own.
  void start() { port_ = serve_on_loopback(server_, thread_); }
  void stop() {
    stopping_ = true;
    stop_serving(server_, thread_);
  }
  int port() const { return port_; }

  // A loopback TCP port with nothing listening on it.
  static int closed_port() { return free_loopback_port(SOCK_STREAM); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // For handlers that stall: sleeps up to `limit`, less when the server is stopping.
  void stall(std::chrono::milliseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!stopping_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace zarn::testing
