/*
 * Hands a URI to GIO's default-handler launch and turns the outcome into an optional error text,
 * freeing the GError after copying its message.
 */
#include "platform/services/desktop.h"

#include <gio/gio.h>

namespace plat::services {

std::optional<std::string> open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error && error->message ? error->message : "no handler for " + uri;
  if (error) g_error_free(error);
  return text;
}

}  // namespace plat::services
