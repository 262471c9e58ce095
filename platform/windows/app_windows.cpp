// The run of the platform on Windows. Its window, a WebView2 web view, is not built here
// (docs/windows.md), so the run fails where the window would open, as it does on a
// machine that lacks the web-view runtime.
#include "platform/app.h"

namespace plat {

RunFailure run(Builder&&, Context&&) {
  return {RunFailure::Kind::Setup, "the window and its web view are not part of this build of the launcher"};
}

}  // namespace plat
