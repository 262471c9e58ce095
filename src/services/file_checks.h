#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/records.h"

namespace zarn {

bool file_exists(const std::string& path);
bool verify_file_hash(const std::string& path, const std::string& expected_hash);
std::vector<std::string> verify_file_list(const std::vector<FileCheck>& files);
std::vector<std::string> check_files_existence(const std::vector<FilePathCheck>& files);
// The same check and lines over borrowed paths; the answer views the absent ones, in order.
std::vector<std::string_view> check_paths_existence(std::span<const std::string_view> paths);

}  // namespace zarn
