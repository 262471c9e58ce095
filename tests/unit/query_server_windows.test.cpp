// The status query over Winsock, against a UDP socket of the test on 127.0.0.1.
// Wine sends no "connection reset" for a closed UDP port and may lack the system's
// message texts, so the failures are checked by their codes.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "services/query_server.h"
#include "unit/status_reply_helpers.h"
#include "unit/winsock_loopback.h"

using namespace std::chrono_literals;
using zarn::query_server;

namespace {

// A bound UDP socket on 127.0.0.1 that answers one request with `reply` (or nothing).
class Responder {
 public:
  explicit Responder(uint16_t port = 0) : s_(zarn::testing::bind_loopback(SOCK_DGRAM, port, &port_)) {}
  ~Responder() {
    ::closesocket(s_);  // ends a recvfrom still waiting
    if (t_.joinable()) t_.join();
  }
  bool bound() const { return port_ != 0; }
  uint16_t port() const { return port_; }

  void answer(std::optional<std::string> reply) {
    t_ = std::thread([this, reply = std::move(reply)] {
      char buf[2048];
      sockaddr_in from{};
      int from_len = sizeof from;
      const int n = ::recvfrom(s_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) return;
      request_.assign(buf, static_cast<size_t>(n));
      if (reply)
        ::sendto(s_, reply->data(), static_cast<int>(reply->size()), 0, reinterpret_cast<sockaddr*>(&from), from_len);
    });
  }
  // The request seen, once the answer has gone.
  std::string request() {
    if (t_.joinable()) t_.join();
    return request_;
  }

 private:
  zarn::testing::WinsockUse winsock_;
  uint16_t port_ = 0;
  SOCKET s_ = INVALID_SOCKET;
  std::thread t_;
  std::string request_;
};

using zarn::testing_helpers::kHead;

std::string os_error_suffix(int code) { return " (os error " + std::to_string(code) + ")"; }

TEST(QueryServerWinsock, ReadsTheReplyAndSendsTheElevenByteRequest) {
  Responder srv;
  ASSERT_TRUE(srv.bound());
  srv.answer(kHead + "\\hostname\\Zarn W\\mapname\\q2dm3\\maxclients\\12\n2 30 \"alpha\"\n");
  auto r = query_server("127.0.0.1", srv.port());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().name, "Zarn W");
  EXPECT_EQ(r.value().map, "q2dm3");
  EXPECT_EQ(r.value().max_players, 12u);
  EXPECT_EQ(r.value().players_list, std::vector<std::string>{"alpha"});
  EXPECT_EQ(srv.request(), std::string("\xFF\xFF\xFF\xFFstatus\0", 11));
}

TEST(QueryServerWinsock, AbsentPortMeans27910) {
  Responder srv(zarn::default_server_port);
  if (!srv.bound()) GTEST_SKIP() << "127.0.0.1:27910 is taken";
  srv.answer(kHead + "\\mapname\\q2dm8\n");
  auto r = query_server("127.0.0.1", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().map, "q2dm8");
}

TEST(QueryServerWinsock, HostNameFromTheHostsFile) {
  Responder srv;
  srv.answer(kHead + "\\hostname\\by name\n");
  auto r = query_server("localhost", srv.port());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().name, "by name");
}

TEST(QueryServerWinsock, ReplyOfExactlyTheBufferSizeIsRead) {
  std::string reply = kHead + "\\hostname\\big\\pad\\";
  reply.append(zarn::status_reply_buffer_size - reply.size() - 1, 'y');
  reply += "\n";
  Responder srv;
  srv.answer(reply);
  auto r = query_server("127.0.0.1", srv.port());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().name, "big");
}

// A longer datagram is not cut: the receive fails with WSAEMSGSIZE.
TEST(QueryServerWinsock, OversizeReplyFailsWithMessageTooLong) {
  Responder srv;
  srv.answer(kHead + std::string(zarn::status_reply_buffer_size, 'x'));
  auto r = query_server("127.0.0.1", srv.port());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().ends_with(os_error_suffix(WSAEMSGSIZE))) << r.error();
}

// The three-second receive time-out of the socket itself: WSAETIMEDOUT.
TEST(QueryServerWinsock, SilentServerTimesOut) {
  Responder srv;
  srv.answer(std::nullopt);
  auto r = query_server("127.0.0.1", srv.port());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().ends_with(os_error_suffix(WSAETIMEDOUT))) << r.error();
  EXPECT_EQ(srv.request().size(), zarn::status_request_packet.size()) << "sent once";
}

TEST(QueryServerWinsock, AddressErrors) {
  const struct {
    std::string ip, error_end;
  } cases[] = {
      {"", "could not resolve to any addresses"},
      {std::string("127.0.0.1\0junk", 14), "could not resolve to any addresses"},
  };
  for (const auto& c : cases) {
    auto r = query_server(c.ip, 27910, 200ms);
    ASSERT_FALSE(r.ok()) << c.ip;
    EXPECT_TRUE(r.error().ends_with(c.error_end)) << c.ip << ": " << r.error();
  }
  // IPv6 only: the IPv4 socket cannot connect to it. Windows says WSAEAFNOSUPPORT, wine
  // WSAEOPNOTSUPP.
  for (const char* ip : {"::1", "[::1]"}) {
    auto r = query_server(ip, 27910, 200ms);
    ASSERT_FALSE(r.ok()) << ip;
    EXPECT_TRUE(r.error().ends_with(os_error_suffix(WSAEAFNOSUPPORT)) || r.error().ends_with(os_error_suffix(WSAEOPNOTSUPP)))
        << ip << ": " << r.error();
  }
}

TEST(OsErrorTextWindows, MessageAndCodeWithAFallback) {
  for (int code : {WSAETIMEDOUT, WSAEMSGSIZE, static_cast<int>(ERROR_FILE_NOT_FOUND)}) {
    const std::string t = zarn::os_error_text(code);
    ASSERT_TRUE(t.ends_with(os_error_suffix(code))) << t;
    const std::string msg = t.substr(0, t.size() - os_error_suffix(code).size());
    EXPECT_FALSE(msg.empty());
    EXPECT_FALSE(msg.ends_with("\n") || msg.ends_with("\r") || msg.ends_with(" ")) << "[" << msg << "]";
  }
  EXPECT_EQ(zarn::os_error_text(0x2FFFFFFF), "Unknown error (os error 805306367)");
}

}  // namespace
