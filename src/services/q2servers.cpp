#include "services/q2servers.h"
// Placeholder until the scraper is built.
namespace zarn {
Result<std::vector<ServerConfig>> fetch_q2servers() { return Result<std::vector<ServerConfig>>::fail("not built yet"); }
}  // namespace zarn
