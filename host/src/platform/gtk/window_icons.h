#pragma once
// The application's icons, embedded into the executable at build time from host/icons/.
#include <gtk/gtk.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::platform::gtk {

struct EmbeddedIcon {
  std::string_view name;  // as the configuration names it: "icons/32x32.png"
  std::span<const unsigned char> bytes;
};

// Defined by the generated icons source.
std::span<const EmbeddedIcon> embedded_icons();

// Sets every named icon that is embedded and decodes on the window (the window manager and the
// task switcher pick the size they need). Returns how many were set.
int set_window_icons(GtkWindow* window, const std::vector<std::string>& names);

}  // namespace velmar::platform::gtk
