/*
 * Turns icon names into pixbufs: a name is looked up in the embedded table, decoded from memory
 * and appended to a list that goes to GTK in the order of `names`. A name that is not embedded or
 * does not decode is skipped, so the others still get set; with none left, the window and the
 * default keep what they had.
 */
#include "window_icons.h"

#include "logging.h"

namespace velmar::platform::gtk {
namespace {

auto& log() {
  static auto logger = logging::get("shell::gtk");
  return logger;
}

GdkPixbuf* decode(const EmbeddedIcon& icon) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, icon.bytes.data(), icon.bytes.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf; this extra reference outlives the loader and passes to the
    // caller.
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    // GdkPixbufLoader complains when released unclosed; null keeps the first error.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (error) {
    log()->warn("icon {} does not decode: {}", icon.name, error->message);
    g_error_free(error);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

int set_window_icons(GtkWindow* window, const std::vector<std::string>& names) {
  GList* list = nullptr;
  int count = 0;
  for (const auto& name : names) {
    const EmbeddedIcon* found = nullptr;
    for (const auto& icon : embedded_icons())
      if (icon.name == name) found = &icon;
    if (!found) {
      log()->warn("icon {} is not embedded", name);
      continue;
    }
    if (GdkPixbuf* pixbuf = decode(*found)) {
      list = g_list_append(list, pixbuf);
      ++count;
    }
  }
  if (list) {
    gtk_window_set_icon_list(window, list);
    // Dialogs and any other top-level window of the process show the same mark.
    gtk_window_set_default_icon_list(list);
  }
  g_list_free_full(list, g_object_unref);
  return count;
}

}  // namespace velmar::platform::gtk
