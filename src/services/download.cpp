#include "services/download.h"
// Placeholder until the download is built.
namespace zarn {
Result<std::string> download_file(const std::string&, const std::string&) { return Result<std::string>::fail("not built yet"); }
}  // namespace zarn
