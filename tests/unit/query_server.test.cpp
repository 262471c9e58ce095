#include "services/query_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <thread>

#include "tools/fixtures/fake_gameserver.h"
#include "unit/loopback_server.h"
#include "unit/status_reply_helpers.h"

using namespace zarn;
using namespace std::chrono_literals;
using fixtures::FakeGameConfig;
using fixtures::FakeGameServer;
using fixtures::GameFault;
using testing_helpers::kHead;
using testing_helpers::read_testdata;
using testing_helpers::status;

namespace {

// --- over the network, against the fake game server on loopback ---

FakeGameConfig fixture_config() {
  FakeGameConfig cfg;
  cfg.hostname = "Zarn Loopback";
  cfg.map = "q2dm8";
  cfg.maxclients = "20";
  // The fields are score, ping and name; of these just the name reaches the parsed status.
  cfg.players = {{5, 40, "alpha"}, {0, 12, "beta gamma"}};
  return cfg;
}

// Finds a UDP port with no listener. Nothing holds it afterwards, so it should be used right away.
uint16_t closed_udp_port() { return static_cast<uint16_t>(zarn::testing::free_loopback_port(SOCK_DGRAM)); }

TEST(QueryServer, ReadsTheFakeServerAndSendsTheElevenByteRequest) {
  FakeGameServer srv(fixture_config());
  ASSERT_TRUE(srv.start()) << srv.error();
  auto r = query_server("127.0.0.1", srv.port());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), status("Zarn Loopback", "q2dm8", 20, {"alpha", "beta gamma"}));
  // The length is given because the request ends in a zero byte, which a plain C string would
  // drop: 4 bytes of 0xFF, 6 letters and the zero make 11.
  EXPECT_EQ(srv.last_request(), std::string("\xFF\xFF\xFF\xFFstatus\0", 11));
  // A single request must be enough; a second one would show up here.
  EXPECT_EQ(srv.requests(), 1u);
}

TEST(QueryServer, AbsentPortMeans27910) {
  FakeGameServer srv(fixture_config());
  // The server has to sit on the default port itself, so this test needs UDP 27910 to be free on
  // the machine.
  ASSERT_TRUE(srv.start("127.0.0.1", default_server_port)) << srv.error();
  auto r = query_server("127.0.0.1", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().map, "q2dm8");
}

TEST(QueryServer, ReplayedRealReply) {
  FakeGameConfig cfg;
  cfg.replay = read_testdata("q2-status-reply-real.bin");
  FakeGameServer srv(cfg);
  ASSERT_TRUE(srv.start()) << srv.error();
  auto r = query_server("127.0.0.1", srv.port());
  ASSERT_TRUE(r.ok()) << r.error();
  // Sending the bytes over the network must give the same status as parsing them directly.
  EXPECT_EQ(r.value(), parse_status_reply(*cfg.replay));
  EXPECT_EQ(r.value().players, 6u);
}

// Each block changes one thing in the reply and starts its own server. Bad content still succeeds,
// while a reply too large for the buffer is an error.
TEST(QueryServer, Faults) {
  FakeGameConfig lf = fixture_config();
  const ServerStatus want = status("Zarn Loopback", "q2dm8", 20, {"alpha", "beta gamma"});
  {
    FakeGameConfig cfg = lf;
    cfg.fault = GameFault::crlf;
    FakeGameServer srv(cfg);
    ASSERT_TRUE(srv.start());
    auto r = query_server("127.0.0.1", srv.port());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), want) << "CRLF reads like LF";
  }
  {
    FakeGameConfig cfg = lf;
    cfg.fault = GameFault::garbage;
    FakeGameServer srv(cfg);
    ASSERT_TRUE(srv.start());
    auto r = query_server("127.0.0.1", srv.port());
    ASSERT_TRUE(r.ok()) << "content never fails: " << r.error();
    // The expected value is parsed from the same first datagram the server builds, so the test
    // doesn't depend on what the garbage looks like.
    EXPECT_EQ(r.value(), parse_status_reply(fixtures::build_replies(cfg).at(0)));
  }
  {
    // Only the first datagram is read: the host name is cut where the reply was split.
    FakeGameConfig cfg = lf;
    cfg.fault = GameFault::split;
    // The cut falls at byte 24: 10 for the header and 14 for "\hostname\Zarn". The rest of the
    // name, the map and the players are in the second datagram, so they are missing from the
    // result.
    cfg.split_at = kHead.size() + std::string("\\hostname\\Zarn").size();
    FakeGameServer srv(cfg);
    ASSERT_TRUE(srv.start());
    auto r = query_server("127.0.0.1", srv.port());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), status("Zarn", "Unknown", 0, {}));
  }
  {
    FakeGameConfig cfg = lf;
    cfg.fault = GameFault::oversize;
    FakeGameServer srv(cfg);
    ASSERT_TRUE(srv.start());
    // Makes sure the reply really exceeds the buffer; if the buffer grew, the test would otherwise
    // check nothing.
    ASSERT_GT(fixtures::build_replies(cfg).at(0).size(), status_reply_buffer_size);
    auto r = query_server("127.0.0.1", srv.port());
    ASSERT_FALSE(r.ok());
    // A reply that does not fit is reported as an error and not parsed in its truncated form.
    EXPECT_EQ(r.error(), "Message too long (os error 90)");
  }
}

TEST(QueryServer, ReplyOfExactlyTheBufferSizeIsRead) {
  FakeGameConfig cfg;
  std::string reply = kHead + "\\hostname\\big\\pad\\";
  // Fills up to one byte short of the buffer size and leaves that byte for the line feed added
  // next.
  reply.append(status_reply_buffer_size - reply.size() - 1, 'y');
  reply += "\n";
  // This is the largest reply that must be accepted, so a check that treats a full buffer as
  // truncated would fail here.
  ASSERT_EQ(reply.size(), status_reply_buffer_size);
  cfg.replay = reply;
  FakeGameServer srv(cfg);
  ASSERT_TRUE(srv.start());
  auto r = query_server("127.0.0.1", srv.port());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().name, "big");
}

TEST(QueryServer, SilentServerTimesOutAfterThreeSeconds) {
  FakeGameConfig cfg = fixture_config();
  cfg.fault = GameFault::silent;
  FakeGameServer srv(cfg);
  ASSERT_TRUE(srv.start());
  // The steady clock is used because changes to the system time don't affect it.
  const auto t0 = std::chrono::steady_clock::now();
  auto r = query_server("127.0.0.1", srv.port());
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r.ok());
  // On Linux a receive timeout on a socket is reported as EAGAIN, hence this wording and not one
  // about a timeout.
  EXPECT_EQ(r.error(), "Resource temporarily unavailable (os error 11)");
  // The lower bound leaves 100 ms for timer inaccuracy, and the upper one stays generous for a
  // slow machine while still ruling out a wait of twice three seconds.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 6s);
  EXPECT_EQ(srv.requests(), 1u) << "no re-send";
}

TEST(QueryServer, ClosedPortIsRefusedAtOnce) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = query_server("127.0.0.1", closed_udp_port());
  ASSERT_FALSE(r.ok());
  // A UDP send has no handshake to fail. The refusal arrives as an ICMP message, which the kernel
  // reports on a connected socket, so the call need not wait for its timeout.
  EXPECT_EQ(r.error(), "Connection refused (os error 111)");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(QueryServer, AddressErrors) {
  const struct {
    std::string ip, error;
  } cases[] = {
      {"", "could not resolve to any addresses"},
      {std::string("localhost\0.invalid", 18), "could not resolve to any addresses"},
      {std::string("127.0.0.1\0junk", 14), "could not resolve to any addresses"},
      // IPv6 only: the IPv4 socket cannot connect to it.
      {"::1", "Address family not supported by protocol (os error 97)"},
      {"[::1]", "Address family not supported by protocol (os error 97)"},
  };
  for (const auto& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    // The short timeout keeps the test quick should a case reach the network after all.
    auto r = query_server(c.ip, 27910, 200ms);
    ASSERT_FALSE(r.ok()) << c.ip;
    EXPECT_EQ(r.error(), c.error) << c.ip;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "no network wait for " << c.ip;
  }
}

// Names that the hosts file does not answer would go to the machine's DNS server, which
// tests must not reach: these lookups run in a child whose mount namespace gives the
// resolver a hosts file of its own and nothing else.
std::string write_temp(const std::string& text) {
  // Must be a writable array, because mkstemp replaces the six X characters in place.
  char path[] = "/tmp/zarn-resolv-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return "";
  // A short write counts as a failure, so a half-written hosts file is never used.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok ? path : "";
}

TEST(QueryServer, NamesFromAPrivateHostsFile) {
  // The child is forked before the server starts its thread: a fork beside a running thread
  // can leave the child waiting on a lock (the allocator's) that the thread held.
  int out[2], port_pipe[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(port_pipe), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    ::close(port_pipe[1]);
    uint16_t port = 0;
    if (::read(port_pipe[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) ::_exit(1);
    std::string msg;
    const std::string nss = write_temp("hosts: files\n");
    const std::string hosts = write_temp("127.0.0.1 zarn-loopback.test\n::1 zarn-v6-only.test\n");
    if (nss.empty() || hosts.empty() || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(nss.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      msg = std::string("skip:") + std::strerror(errno);
    } else {
      for (const char* name : {"zarn-loopback.test", "no-such-host.invalid", "zarn-v6-only.test"}) {
        auto r = query_server(name, port, 200ms);
        msg += std::string(name) + " -> " + (r.ok() ? r.value().name : r.error()) + "\n";
      }
    }
    ::unlink(nss.c_str());
    ::unlink(hosts.c_str());
    (void)!::write(out[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(out[1]);
  ::close(port_pipe[0]);
  FakeGameServer srv(fixture_config());
  const bool started = srv.start();
  const uint16_t port = srv.port();
  if (started) (void)!::write(port_pipe[1], &port, sizeof port);
  ::close(port_pipe[1]);  // without a port the child ends at once
  std::string msg;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(started) << srv.error();
  if (msg.starts_with("skip:")) GTEST_SKIP() << "no private mount namespace here (" << msg.substr(5) << ")";
  EXPECT_EQ(msg,
            "zarn-loopback.test -> Zarn Loopback\n"
            "no-such-host.invalid -> could not resolve to any addresses\n"
            // Only an IPv6 address: the IPv4 socket cannot connect to it.
            "zarn-v6-only.test -> Address family not supported by protocol (os error 97)\n");
}

TEST(OsErrorText, SystemMessageAndCode) {
  // The error texts expected above rely on this format: the system's message, then the number in
  // brackets. Both the wording and the numbers 11 and 111 are those of Linux.
  EXPECT_EQ(os_error_text(EAGAIN), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(os_error_text(ECONNREFUSED), "Connection refused (os error 111)");
}

}  // namespace
