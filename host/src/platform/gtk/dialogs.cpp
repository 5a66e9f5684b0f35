/*
 * Shows message and file dialogs from JSON arguments and answers each request through its `Reply`.
 * Arguments are checked first, and a bad one is answered with an error before anything is shown.
 * Otherwise the reply moves into a heap-allocated `PendingDialog`, the dialog is shown without
 * blocking, and the function returns. The "response" handler later sends the answer, then frees
 * that object and the dialog.
 */
#include "gtk_shell.h"

#include <optional>
#include <string>
#include <utility>

namespace velmar::platform::gtk {
namespace {

// A missing key and a value of another type look the same to the caller: nothing.
std::optional<std::string> opt_text(const Json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return std::nullopt;
}

bool opt_bool(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// The reply travels with the dialog and is answered from its "response" signal.
struct PendingDialog {
  Reply reply;
  bool save = false;
  bool multiple = false;
};

struct Buttons {
  std::string ok;
  std::optional<std::string> cancel;
};

// Absent or null means a single OK button. In a custom set the ok label is required, while a
// cancel label that is not a string is dropped, leaving one button.
Expected<Buttons> buttons_of(const std::string& op, const Json& args) {
  if (!args.is_object() || !args.contains("buttons") || args["buttons"].is_null()) return Buttons{"OK", std::nullopt};
  const Json& b = args["buttons"];
  if (b == "Ok") return Buttons{"OK", std::nullopt};
  if (b == "OkCancel") return Buttons{"OK", std::string("Cancel")};
  if (b.is_object()) {
    auto ok = opt_text(b, "ok");
    if (!ok) return err(bad_arg(op, "buttons", "a custom set needs the label of its ok button"));
    return Buttons{*ok, opt_text(b, "cancel")};
  }
  return err(bad_arg(op, "buttons", "expected \"Ok\", \"OkCancel\" or {ok, cancel}"));
}

Expected<GtkMessageType> kind_of(const std::string& op, const Json& args) {
  // A `kind` that is not a string falls back to "info"; only an unknown string is an error.
  auto kind = opt_text(args, "kind").value_or("info");
  if (kind == "info") return GTK_MESSAGE_INFO;
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return err(bad_arg(op, "kind", "expected \"info\", \"warning\" or \"error\""));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer p) {
  auto* pending = static_cast<PendingDialog*>(p);
  // Closing the window or pressing Escape brings a different response code, so it answers false
  // just like Cancel.
  pending->reply.send(Json(response == GTK_RESPONSE_OK));
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Answers one path or null in single mode, and an array in multiple mode. GTK hands over ownership
// of what it returns, so each name is copied into the JSON value before it is freed, and the list
// itself goes last.
Json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  if (!multiple) {
    gchar* file = gtk_file_chooser_get_filename(chooser);
    if (!file) return nullptr;
    Json out = file;
    g_free(file);
    return out;
  }
  Json out = Json::array();
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f; f = f->next) {
    out.push_back(static_cast<const char*>(f->data));
    g_free(f->data);
  }
  g_slist_free(files);
  return out;
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer p) {
  auto* pending = static_cast<PendingDialog*>(p);
  // Stays null unless the user accepts, so cancelling a multiple selection gives null and not an
  // empty array.
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT)
    answer = chosen_paths(GTK_FILE_CHOOSER(dialog), pending->multiple && !pending->save);
  pending->reply.send(answer);
  delete pending;
  // A native chooser is not a widget: the reference from its creation belongs to this code and is
  // dropped here.
  g_object_unref(dialog);
}

// Answers the error text, or nothing when all went well. Filters added before a bad one stay on
// the chooser, so the caller has to discard it on error.
std::optional<std::string> add_filters(GtkFileChooser* chooser, const std::string& op, const Json& args) {
  if (!args.is_object() || !args.contains("filters") || args["filters"].is_null()) return std::nullopt;
  const Json& filters = args["filters"];
  if (!filters.is_array()) return bad_arg(op, "filters", "expected an array of {name, extensions}");
  for (const auto& f : filters) {
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
      return bad_arg(op, "filters", "each filter needs a list of extensions");
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, opt_text(f, "name").value_or("").c_str());
    for (const auto& ext : f["extensions"]) {
      if (!ext.is_string()) {
        // A new filter has a floating reference that no chooser has taken yet. Sinking it and then
        // releasing it frees the filter.
        g_object_unref(g_object_ref_sink(filter));
        return bad_arg(op, "filters", "extensions must be strings");
      }
      std::string e = ext.get<std::string>();
      // "png" becomes the pattern "*.png", while "*" is passed on as it is and matches every file.
      gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
    }
    // The chooser takes over the floating reference, so there is nothing to release afterwards.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  return std::nullopt;
}

}  // namespace

void message_dialog(ShellCore& core, const std::string& op, const Json& args, Reply reply) {
  auto message = opt_text(args, "message");
  if (!message) return reply.send(err(bad_arg(op, "message", "command " + op + " missing required key message")));
  auto buttons = buttons_of(op, args);
  if (!buttons) return reply.send(err(buttons.error()));
  auto kind = kind_of(op, args);
  if (!kind) return reply.send(err(kind.error()));

  // The text goes through "%s" so that a percent sign in it is not read as a format. No stock
  // buttons are requested, because the labels are added below.
  GtkWidget* dialog = gtk_message_dialog_new(
      core.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), *kind,
      GTK_BUTTONS_NONE, "%s", message->c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), opt_text(args, "title").value_or(core.config.product.name).c_str());
  // Cancel is added first, which places it before the OK button.
  if (buttons->cancel) gtk_dialog_add_button(GTK_DIALOG(dialog), buttons->cancel->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), buttons->ok.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The handler runs after this function has returned, so the reply has to live on the heap until
  // then.
  auto* pending = new PendingDialog{std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(dialog);
}

void file_dialog(ShellCore& core, const std::string& op, const Json& args, Reply reply) {
  // Any other `op` gives an open dialog. Saving ignores both "directory" and "multiple".
  bool save = op == "dialog|save";
  bool directory = !save && opt_bool(args, "directory");
  bool multiple = !save && opt_bool(args, "multiple");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string fallback_title = save ? "Save" : directory ? "Choose a folder" : "Open";
  GtkFileChooserNative* native = gtk_file_chooser_native_new(opt_text(args, "title").value_or(fallback_title).c_str(),
                                                             core.window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (auto problem = add_filters(chooser, op, args)) {
    // The dialog was not shown and no handler is connected, so it is released here.
    g_object_unref(native);
    return reply.send(err(*problem));
  }
  // A folder is simply opened. When saving, "/home/u/report.pdf" opens "/home/u" if that folder
  // exists and proposes "report.pdf", a name that need not exist yet. When opening, the file
  // itself is preselected.
  if (auto path = opt_text(args, "defaultPath"); path && !path->empty()) {
    if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path->c_str());
    } else if (save) {
      gchar* dir = g_path_get_dirname(path->c_str());
      gchar* name = g_path_get_basename(path->c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(dir);
      g_free(name);
    } else {
      gtk_file_chooser_set_filename(chooser, path->c_str());
    }
  }
  auto* pending = new PendingDialog{std::move(reply), save, multiple};
  g_signal_connect(native, "response", G_CALLBACK(on_file_response), pending);
  // Returns at once; the reference from creation keeps the chooser alive until its response
  // arrives.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace velmar::platform::gtk
