#pragma once
// A small HTTP server on 127.0.0.1 over Winsock, for the Windows client's tests. A handler
// gets the request head and writes the raw answer, so that stalls, cut bodies and odd heads
// can be served; the connection is closed after it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "unit/winsock_loopback.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn::testing {

class WinsockHttpServer {
 public:
  class Conn {
   public:
    Conn(SOCKET s, const std::atomic<bool>& stopping) : s_(s), stopping_(stopping) {}
    bool send(const std::string& bytes) {
      size_t done = 0;
      while (done < bytes.size()) {
        const int n = ::send(s_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
      return true;
    }
    // A whole answer with a Content-Length.
    void answer(int status, const std::string& reason, const std::string& body, const std::string& extra = "") {
      send("HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body);
    }
    // Sleeps up to `limit`, less when the server is stopping.
    void stall(std::chrono::milliseconds limit) const {
      const auto until = std::chrono::steady_clock::now() + limit;
      while (!stopping_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

   private:
    SOCKET s_;
    const std::atomic<bool>& stopping_;
  };
  // The request head (request line and headers) and the connection.
  using Handler = std::function<void(const std::string& head, Conn& conn)>;

  explicit WinsockHttpServer(Handler handler)
      : handler_(std::move(handler)), listener_(bind_loopback(SOCK_STREAM, 0, &port_)) {
    ::listen(listener_, 16);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~WinsockHttpServer() {
    stopping_ = true;
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::closesocket(listener_);
  }

  int port() const { return port_; }
  // Bytes sent to every connection as soon as it is taken; it is then closed unread.
  void greet(std::string bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    greeting_ = std::move(bytes);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The request line of every request so far, in order.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  // A loopback TCP port with nothing listening on it.
  static int closed_port() {
    WinsockUse winsock;
    uint16_t port = 0;
    ::closesocket(bind_loopback(SOCK_STREAM, 0, &port));
    return port;
  }

 private:
  // Polls, so that stopping never depends on a blocked call being woken.
  static bool readable(SOCKET s, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{0, ms * 1000};
    return ::select(0, &set, nullptr, nullptr, &tv) > 0;
  }

  void accept_loop() {
    while (!stopping_) {
      if (!readable(listener_, 20)) continue;
      SOCKET c = ::accept(listener_, nullptr, nullptr);
      if (c == INVALID_SOCKET) continue;
      connections_.emplace_back([this, c] { serve(c); });
    }
  }

  static void close_connection(SOCKET c) {
    ::shutdown(c, SD_BOTH);
    ::closesocket(c);
  }

  void serve(SOCKET c) {
    std::string greeting;
    {
      std::lock_guard<std::mutex> lock(mu_);
      greeting = greeting_;
    }
    std::string head;
    if (!greeting.empty()) {
      Conn(c, stopping_).send(greeting);
      close_connection(c);
      return;
    }
    char buf[4096];
    while (!stopping_ && head.find("\r\n\r\n") == std::string::npos) {
      if (!readable(c, 20)) continue;
      const int n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    if (head.find("\r\n\r\n") != std::string::npos) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(head.substr(0, head.find("\r\n")));
      }
      Conn conn(c, stopping_);
      handler_(head, conn);
    }
    close_connection(c);
  }

  Handler handler_;
  WinsockUse winsock_;
  uint16_t port_ = 0;
  SOCKET listener_ = INVALID_SOCKET;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor only, until it is joined
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::string greeting_;
};

}  // namespace zarn::testing
