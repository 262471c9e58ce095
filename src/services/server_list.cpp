#include "services/server_list.h"
// Placeholder until the JSON server list is built.
namespace zarn {
Result<std::vector<ServerConfig>> fetch_server_list(const std::string&) { return Result<std::vector<ServerConfig>>::fail("not built yet"); }
}  // namespace zarn
