#pragma once
#include <string_view>

namespace zarn::diag {

// Diagnostic lines of the services. Each line is written whole with one write, so lines
// from the worker pool never interleave. Standard output by default.
void line(std::string_view text);

// Where the lines go: a file descriptor (1 in the launcher, 2 in zarn-invoke).
void set_fd(int fd);

}  // namespace zarn::diag
