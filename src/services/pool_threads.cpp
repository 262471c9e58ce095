// The pool on plain threads, where no TBB is at hand (the Windows build).
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "services/pool.h"

namespace zarn::pool {

void parallel_for(size_t n, const std::function<void(size_t, size_t)>& body) {
  if (n == 0) return;
  const size_t workers = std::max<size_t>(1, std::thread::hardware_concurrency());
  // Small ranges taken in turn keep the workers even when some entries are slow.
  const size_t grain = std::clamp<size_t>(n / (workers * 8), 1, 256);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (;;) {
      const size_t begin = next.fetch_add(grain);
      if (begin >= n) return;
      body(begin, std::min(n, begin + grain));
    }
  };
  // Threads of one call, ended with it: starting them costs far less than the metadata
  // queries of a batch worth spreading.
  std::vector<std::thread> threads;
  const size_t extra = std::min(workers, (n + grain - 1) / grain) - 1;
  threads.reserve(extra);
  for (size_t i = 0; i < extra; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers, same result
    }
  }
  work();
  for (auto& t : threads) t.join();
}

}  // namespace zarn::pool
