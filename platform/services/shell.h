#pragma once
// Parts of the shell service that tests reach directly.
#include <optional>
#include <string>
#include <string_view>

namespace plat::services {

// The file a scope's `cmd` runs: a bare name is looked up in the launcher executable's
// folder first, then in the working directory (never on PATH); a name with a '/' is used
// as given. Nothing when no regular file is there.
std::optional<std::string> find_program(std::string_view cmd, const std::string& exe_dir,
                                        const std::string& cwd);

// "<system message> (os error <code>)"
std::string os_error(int code);

}  // namespace plat::services
