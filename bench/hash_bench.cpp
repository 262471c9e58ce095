// verify_file_hash of a 300 MB file as a whole zarn-invoke process, against
// `openssl dgst -sha256` of the same file; both read it from the page cache. Then the
// digest loop alone at several read sizes, SHA-256 (the check) and MD5 (the download's
// read-back), each against `openssl dgst` of the same digest in the same run.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "files_bench_child.h"
#include "services/file_read.h"

namespace fs = std::filesystem;
using namespace zarn::bench;

// One pass writes the test file and takes its digest from openssl, which becomes the expectedHash
// that zarn-invoke must confirm before anything is timed. Seven rounds then run both programs as
// child processes in turn, collecting wall time, CPU time and peak memory. The last part calls
// digest_of_file in this process for each read size and compares it with a fresh openssl run per
// round.
int main() {
  constexpr size_t size = 300u * 1000 * 1000;
  char tmpl[] = "/tmp/zarn-bench-hash-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::string file = (dir / "pak0.pak").string();
  {
    std::vector<char> block(1 << 20);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (size_t done = 0; done < size; done += block.size()) {
      for (size_t i = 0; i < block.size(); i += 8) {
        // The state x carries over from block to block, so the blocks differ from one another. It
        // must start non-zero: shifts and exclusive-ors of zero give zero for ever. The block
        // length is a multiple of 8, so the copy of x stays inside it.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&block[i], &x, 8);
      }
      // The size is no multiple of the block: 286 full blocks make 299,892,736 bytes, and the last
      // write is cut to the remaining 107,264.
      if (::write(fd, block.data(), std::min(block.size(), size - done)) < 0) return 1;
    }
    ::close(fd);
  }
  const std::string invoke = build_dir() + "/zarn-invoke";

  auto baseline = run_child({"openssl", "dgst", "-sha256", "-r", file});
  // With -r the hexadecimal digest comes first on the line, and 32 bytes of SHA-256 take 64
  // characters.
  const std::string digest = baseline.out.substr(0, 64);
  const std::string args = R"({"path":")" + file + R"(","expectedHash":")" + digest + R"("})";
  auto ours = run_child({invoke, "verify_file_hash", args});
  if (ours.out != "true" && ours.out != "true\n") {
    std::fprintf(stderr, "zarn-invoke answered %s (status %d)\n", ours.out.c_str(), ours.status);
    return 1;
  }
  std::vector<double> a, b, ca, cb;
  long peak_ours = 0, peak_base = 0;
  for (int i = 0; i < 7; ++i) {
    auto o = run_child({invoke, "verify_file_hash", args});
    auto s = run_child({"openssl", "dgst", "-sha256", "-r", file});
    a.push_back(o.seconds);
    b.push_back(s.seconds);
    ca.push_back(o.cpu_seconds);
    cb.push_back(s.cpu_seconds);
    peak_ours = std::max(peak_ours, o.peak_kib);
    peak_base = std::max(peak_base, s.peak_kib);
  }
  const double mb = size / 1e6, ta = median(a), tb = median(b);
  std::printf("verify_file_hash of %.0f MB (median of 7, page cache warm)\n", mb);
  std::printf("  zarn-invoke verify_file_hash  %7.3f s  %7.0f MB/s  peak %6.1f MB\n", ta, mb / ta, peak_ours / 1024.0);
  std::printf("  openssl dgst -sha256          %7.3f s  %7.0f MB/s  peak %6.1f MB\n", tb, mb / tb, peak_base / 1024.0);
  // Both read the same bytes, so the throughput ratio is the inverse ratio of the times: 0.30 s
  // for openssl against 0.25 s here gives 1.20.
  std::printf("  throughput ratio (ours / openssl) %5.2f   (target >= 1.00)\n", tb / ta);
  std::printf("  CPU time ratio (openssl / ours)   %5.2f   (%.3f s against %.3f s)\n", median(cb) / median(ca),
              median(ca), median(cb));
  std::printf("  peak memory %5.1f MB   (target < 32 MB)\n", peak_ours / 1024.0);

  // Rounds interleave the read sizes and the baseline, so that a busy spell hits them alike.
  const size_t sizes[] = {16u << 10, 32u << 10, 64u << 10, 128u << 10, 256u << 10, 512u << 10, 1u << 20};
  using zarn::digest::Algorithm;
  for (const auto& [label, md, flag] :
       {std::tuple{"SHA-256", Algorithm::sha256, "-sha256"}, {"MD5", Algorithm::md5, "-md5"}}) {
    std::vector<std::vector<double>> t(std::size(sizes));
    std::vector<double> base;
    for (int round = 0; round < 5; ++round) {
      for (size_t k = 0; k < std::size(sizes); ++k) {
        int err = 0;
        // Opened before the clock starts, so t[k] holds the reading and hashing without the open.
        plat::files::File f = plat::files::File::open_read(file, &err);
        const auto a = std::chrono::steady_clock::now();
        const auto d = zarn::digest_of_file(f, md, sizes[k]);
        t[k].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
        if (!d) return 1;
      }
      // This time includes starting and ending the openssl process, which the in-process loop
      // above does not pay.
      base.push_back(run_child({"openssl", "dgst", flag, "-r", file}).seconds);
    }
    const double tb5 = median(base);
    std::printf("%s digest loop by read size (median of 5; openssl dgst %s %.0f MB/s as a whole process)\n", label,
                flag, mb / tb5);
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const double tk = median(t[k]);
      std::printf("  %5zu KiB%s  %7.0f MB/s  ratio to openssl %5.2f\n", sizes[k] >> 10,
                  sizes[k] == zarn::digest_read_size ? " (used)" : "       ", mb / tk, tb5 / tk);
    }
  }
  fs::remove_all(dir);
  return 0;
}
