#pragma once
#include <string>
#include <vector>

#include "services/records.h"

namespace zarn {

bool file_exists(const std::string& path);
bool verify_file_hash(const std::string& path, const std::string& expected_hash);
std::vector<std::string> verify_file_list(const std::vector<FileCheck>& files);
std::vector<std::string> check_files_existence(const std::vector<FilePathCheck>& files);

}  // namespace zarn
