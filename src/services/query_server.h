#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "services/records.h"
#include "services/result.h"

namespace zarn {

Result<ServerStatus> query_server(const std::string& ip, std::optional<uint16_t> port);

}  // namespace zarn
