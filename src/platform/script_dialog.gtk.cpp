// The pages' alert, confirmation and prompt boxes as the desktop's own dialogs, modal over the page's
// window. WebKit would otherwise draw them inside the web view, where a small widget window cuts them
// off and the window manager knows nothing of them.
//
// The page's script waits until an alert, a confirmation or a prompt is answered, and with it every
// page of the same web process; the shell answers it asynchronously, so its own loop (other windows,
// commands, timers) goes on meanwhile. A message a page asks for through "plugin:dialog|message" is the
// same box, but its script goes on: the page hears of the answer through the command's promise.

#include <functional>
#include <memory>
#include <utility>

#include "platform/gtk_shell.hpp"

namespace qev::platform {

namespace {

// The box a window shows at the moment, kept on the GtkWindow. A page shows at most one script box at
// a time, because its script stands still until the box is answered; of messages, which do not hold
// it, this is the last one shown.
constexpr char kOpenDialogKey[] = "qev-script-dialog";
constexpr char kEntryKey[] = "qev-script-dialog-entry";

// Lives as long as its GtkDialog. Holds either the script box it answers or the page's message.
struct OpenDialog {
  WebKitScriptDialog* script = nullptr;  // one reference, dropped once answered
  std::function<void()> message_done;    // emptied once run
  GtkWindow* parent = nullptr;           // weak: cleared when the window goes
  bool accepted = false;
};

void forget_parent(gpointer data, GObject*) { static_cast<OpenDialog*>(data)->parent = nullptr; }

OpenDialog* state_of(GtkWidget* dialog) {
  return static_cast<OpenDialog*>(g_object_get_data(G_OBJECT(dialog), kOpenDialogKey));
}

void on_response(GtkDialog* dialog, gint response, gpointer) {
  OpenDialog* state = state_of(GTK_WIDGET(dialog));
  state->accepted = response == GTK_RESPONSE_OK;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Every way the box goes (an answer, the window manager's close, its window closing) ends here, so the
// page's script is always released, with "cancel" unless OK was chosen.
void on_destroy(GtkWidget* dialog, gpointer) {
  OpenDialog* state = state_of(dialog);
  if (!state) return;
  if (state->parent && g_object_get_data(G_OBJECT(state->parent), kOpenDialogKey) == dialog)
    g_object_set_data(G_OBJECT(state->parent), kOpenDialogKey, nullptr);
  if (auto done = std::exchange(state->message_done, nullptr)) return done();
  if (!state->script) return;
  WebKitScriptDialog* script = state->script;
  state->script = nullptr;
  switch (webkit_script_dialog_get_dialog_type(script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(script, state->accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // A prompt left without OK answers null, which WebKit gives when no text is set.
      if (state->accepted) {
        auto* entry = static_cast<GtkEntry*>(g_object_get_data(G_OBJECT(dialog), kEntryKey));
        webkit_script_dialog_prompt_set_text(script, gtk_entry_get_text(entry));
      }
      break;
    default:
      break;
  }
  webkit_script_dialog_close(script);
  webkit_script_dialog_unref(script);
}

// A box over `parent` that `state` answers; it is shown by `present_box`, once filled.
GtkWidget* box_over(GtkWindow* parent, bool asks, const char* message, std::unique_ptr<OpenDialog> state) {
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dialog = gtk_message_dialog_new(parent, flags, asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                             asks ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message);
  gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(parent));
  // Modal for its own window only: in GTK's one default group it would hold every other window too.
  // (A page's alert holds every page of its web process until it is answered: the windows whose
  // pages raise them have a process of their own. A message box holds no script at all.)
  if (!gtk_window_has_group(parent)) {
    gtk_window_group_add_window(adopt(gtk_window_group_new()).get(), parent);
  }
  gtk_window_group_add_window(gtk_window_get_group(parent), GTK_WINDOW(dialog));
  // A widget window stays off the taskbar; its box is found through the window it belongs to.
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  state->parent = parent;
  OpenDialog* open = state.release();
  g_object_set_data_full(G_OBJECT(dialog), kOpenDialogKey, open, [](gpointer dying) {
    auto* gone = static_cast<OpenDialog*>(dying);
    if (gone->parent) g_object_weak_unref(G_OBJECT(gone->parent), forget_parent, gone);
    delete gone;
  });
  g_object_weak_ref(G_OBJECT(parent), forget_parent, open);
  g_object_set_data(G_OBJECT(parent), kOpenDialogKey, dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), nullptr);
  return dialog;
}

void present_box(GtkWidget* dialog) {
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer) {
  // Found from the view rather than kept: the first shared view outlives its window (the views that
  // share its web process relate to it), and a page left without a window has nobody to ask, so its
  // box counts as cancelled.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(top) || !gtk_widget_is_toplevel(top)) return TRUE;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  auto state = std::make_unique<OpenDialog>();
  state->script = webkit_script_dialog_ref(script);
  GtkWidget* dialog = box_over(GTK_WINDOW(top), type != WEBKIT_SCRIPT_DIALOG_ALERT,
                               webkit_script_dialog_get_message(script), std::move(state));
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(script));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry);
    g_object_set_data(G_OBJECT(dialog), kEntryKey, entry);
  }
  present_box(dialog);
  return TRUE;
}

}  // namespace

void WebViewWindow::show_message(const std::string& text, std::function<void()> done) {
  if (!window_) return done();
  auto state = std::make_unique<OpenDialog>();
  state->message_done = std::move(done);
  present_box(box_over(window_, false, text.c_str(), std::move(state)));
}

void attach_script_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

GtkDialog* open_script_dialog(WebViewWindow& window) {
  GtkWindow* gtk = window.gtk_window();
  return gtk ? static_cast<GtkDialog*>(g_object_get_data(G_OBJECT(gtk), kOpenDialogKey)) : nullptr;
}

void answer_script_dialog(GtkDialog* dialog, bool accept, const char* text) {
  if (auto* entry = static_cast<GtkEntry*>(g_object_get_data(G_OBJECT(dialog), kEntryKey)); entry && text)
    gtk_entry_set_text(entry, text);
  gtk_dialog_response(dialog, accept ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
}

const char* script_dialog_kind(GtkDialog* dialog) {
  OpenDialog* state = state_of(GTK_WIDGET(dialog));
  if (state && state->message_done) return "message";
  if (!state || !state->script) return "closed";
  switch (webkit_script_dialog_get_dialog_type(state->script)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return "prompt";
    default:
      return "before-unload";
  }
}

}  // namespace qev::platform
