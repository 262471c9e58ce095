#include "services/query_server.h"
// Placeholder until the status query is built.
namespace zarn {
Result<ServerStatus> query_server(const std::string&, std::optional<uint16_t>) { return Result<ServerStatus>::fail("not built yet"); }
}  // namespace zarn
