#pragma once
#include <vector>

#include "services/records.h"
#include "services/result.h"

namespace zarn {

Result<std::vector<ServerConfig>> fetch_q2servers();

}  // namespace zarn
