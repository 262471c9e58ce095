#include "services/file_checks.h"
// Placeholder until the file checks are built.
namespace zarn {
bool file_exists(const std::string&) { return false; }
bool verify_file_hash(const std::string&, const std::string&) { return false; }
std::vector<std::string> verify_file_list(const std::vector<FileCheck>&) { return {}; }
std::vector<std::string> check_files_existence(const std::vector<FilePathCheck>&) { return {}; }
}  // namespace zarn
