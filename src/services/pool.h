#pragma once
// The data-parallel worker pool of the batch checks.
#include <cstddef>
#include <functional>

namespace zarn::pool {

// Calls body(begin, end) on ranges that together cover [0, n) exactly once, spread over one
// worker per logical processor; returns when all have run.
void parallel_for(size_t n, const std::function<void(size_t begin, size_t end)>& body);

}  // namespace zarn::pool
