// download_file of a 300 MB file from nginx on 127.0.0.1 as a whole zarn-invoke process,
// against `curl -o` of the same file followed by `sync` of it and `md5sum`.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "files_bench_child.h"

namespace fs = std::filesystem;
using namespace zarn::bench;

namespace {

// The port field stays zero, which makes the kernel choose an unused port; getsockname then tells
// which. The socket is closed so that nginx can bind that port itself.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A refused connection means that nginx is not listening yet. Each probe uses a new socket.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int main() {
  // Decimal megabytes, so that size / 1e6 below is exactly 300.
  constexpr size_t size = 300u * 1000 * 1000;
  char tmpl[] = "/tmp/zarn-bench-download-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  // mkdtemp creates the folder for its owner alone; this lets a server running under another
  // account read it too.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(dir / "www/zarn");
  fs::create_directories(dir / "game");
  {
    std::vector<char> block(1 << 20);
    std::ofstream out(dir / "www/zarn/pak0.pak", std::ios::binary);
    // The xorshift state must not be zero, or it would stay zero. A fixed start gives the same
    // file contents on every run.
    uint64_t x = 0x243F6A8885A308D3ULL;
    for (size_t done = 0; done < size; done += block.size()) {
      for (size_t i = 0; i < block.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&block[i], &x, 8);
      }
      // The size is not a multiple of the block: 286 full blocks make 299,892,736 bytes, and the
      // last write is cut to 107,264.
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
    }
  }

  const int port = free_port();
  const std::string d = dir.string();
  {
    // The inner scope closes the file, and so flushes it, before nginx is started to read it.
    std::ofstream conf(dir / "nginx.conf");
    // Without daemon and master process the forked pid is the server itself, so the kill and
    // waitpid below reach it. Its pid, log and temporary paths all lie in the scratch folder,
    // which needs no special rights.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log;\nevents { worker_connections 64; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << "  server { listen 127.0.0.1:" << port << "; root " << d << "/www; }\n}\n";
  }
  pid_t nginx = ::fork();
  if (nginx == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    ::execlp("nginx", "nginx", "-p", d.c_str(), "-e", (d + "/error.log").c_str(), "-c", (d + "/nginx.conf").c_str(),
             nullptr);
    ::_exit(127);
  }
  bool up = false;
  // Stops at the first accepted connection, or gives up after 200 pauses of 25 ms, about five
  // seconds.
  for (int i = 0; i < 200 && !(up = accepts(port)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!up) {
    std::fprintf(stderr, "nginx did not start (see %s/error.log)\n", d.c_str());
    ::kill(nginx, SIGTERM);
    ::waitpid(nginx, nullptr, 0);
    return 1;
  }

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/zarn/pak0.pak";
  const std::string game = d + "/game";
  const std::string invoke = build_dir() + "/zarn-invoke";
  const std::string args = R"({"url":")" + url + R"(","path":"zarn/pak0.pak"})";
  // Chained with && so that a failure in any step shows in the shell's exit status.
  const std::string pipeline = "curl -s -o curl.pak '" + url + "' && sync curl.pak && md5sum curl.pak";

  std::vector<double> a, b;
  long peak_ours = 0, peak_curl = 0;
  std::string ours_md5, curl_md5;
  for (int i = 0; i < 6; ++i) {
    // Both targets are removed so that each round creates its file anew. They are relative to the
    // game folder, the working directory of both children.
    fs::remove_all(dir / "game/zarn");
    fs::remove(dir / "game/curl.pak");
    auto o = run_child({invoke, "download_file", args}, game);
    auto c = run_child({"sh", "-c", pipeline}, game);
    if (o.status != 0 || c.status != 0) {
      std::fprintf(stderr, "a run failed: %s / %s\n", o.out.c_str(), c.out.c_str());
      // Leaves the loop and not main, so that the server is still stopped and the folder removed.
      break;
    }
    // Takes the 32 hex digits after the last "MD5: " marker, which is five characters long; md5sum
    // prints its digest first.
    ours_md5 = o.out.substr(o.out.rfind("MD5: ") + 5, 32);
    curl_md5 = c.out.substr(0, 32);
    if (i == 0) continue;  // the first round warms the server's page cache
    a.push_back(o.seconds);
    b.push_back(c.seconds);
    peak_ours = std::max(peak_ours, o.peak_kib);
    peak_curl = std::max(peak_curl, c.peak_kib);
  }
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);
  fs::remove_all(dir);
  if (a.empty()) return 1;

  const double mb = size / 1e6, ta = median(a), tb = median(b);
  std::printf("download_file of %.0f MB from nginx on 127.0.0.1 (median of %zu)\n", mb, a.size());
  std::printf("  zarn-invoke download_file            %7.3f s  %6.0f MB/s  peak %6.1f MB\n", ta, mb / ta,
              peak_ours / 1024.0);
  std::printf("  curl -o + sync + md5sum              %7.3f s  %6.0f MB/s  peak %6.1f MB\n", tb, mb / tb,
              peak_curl / 1024.0);
  // Throughput is the inverse of time, so the pipeline's time goes on top: 0.50 s against 0.45 s
  // gives 0.90, just on target.
  std::printf("  throughput ratio (ours / pipeline) %5.2f   (target >= 0.90)\n", tb / ta);
  std::printf("  peak memory %5.1f MB   (target < 64 MB)\n", peak_ours / 1024.0);
  std::printf("  digests %s\n", ours_md5 == curl_md5 ? "agree" : "DIFFER");
  // Differing digests fail the run; a missed speed or memory target is only printed.
  return ours_md5 == curl_md5 ? 0 : 1;
}
