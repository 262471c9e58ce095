#include "config/capability.h"
// Placeholder until the capability tables are written.
namespace zarn {
const plat::ResolvedCapability& default_capability() {
  static const plat::ResolvedCapability cap{};
  return cap;
}
}  // namespace zarn
