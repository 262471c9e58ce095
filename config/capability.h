#pragma once
#include "platform/acl.h"

namespace zarn {

// The capability "default", resolved: grants, command scopes and global scopes.
const plat::ResolvedCapability& default_capability();

}  // namespace zarn
