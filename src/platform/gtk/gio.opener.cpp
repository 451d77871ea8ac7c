// GIO half of the opener: the desktop's default application for the URL's scheme.
#include <gio/gio.h>

#include "platform/opener.hpp"

namespace pelmar::platform {

Status open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "no application for this URL";
  if (error) g_error_free(error);
  return fail("Failed to open url " + url + ": " + text);
}

}  // namespace pelmar::platform
