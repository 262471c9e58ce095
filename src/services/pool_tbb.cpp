#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "services/pool.h"

namespace zarn::pool {

namespace {

// One pool for the process, made on first use and kept: a pool per call would spend
// most of the gain on starting threads.
tbb::task_arena& arena() {
  static tbb::task_arena a(tbb::task_arena::automatic);
  return a;
}

}  // namespace

void parallel_for(size_t n, const std::function<void(size_t, size_t)>& body) {
  if (n == 0) return;  // an empty batch wakes no worker
  arena().execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n),
                      [&](const tbb::blocked_range<size_t>& r) { body(r.begin(), r.end()); });
  });
}

}  // namespace zarn::pool
