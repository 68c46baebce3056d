// The file dialogs ("plugin:dialog|save", "plugin:dialog|open"), the pages' message box
// ("plugin:dialog|message") and the text-file service ("plugin:fs|read_text_file",
// "plugin:fs|write_text_file").
//
// The dialogs are GtkFileChooserNative: the desktop portal's chooser where GTK uses one, GTK's own
// otherwise, modal to the calling window. Every path the user accepts is granted to that window
// alone, for reading (open) or writing (save), together with the file it led to then; the text-file
// service refuses every other path, and that path once something else stands in the picked file's place.

#include <memory>

#include "platform/gtk_shell.hpp"
#include "platform/services.hpp"
#include "platform_api/off_main_thread.hpp"

namespace qev::platform {

using nlohmann::json;
using page_files::FileDialogRequest;
using page_files::FileFilter;
using page_files::PickedPaths;

namespace {

// File work that may wait on the file system (a picked file may be on a slow or hung one) runs off
// the main thread.
using PickWork = OffMainThread<Result<base::ChosenFile>>;
// The answer's text: a file read is megabytes, and writing it out is made on the worker too.
using FileWork = OffMainThread<Result<std::string>>;

// One dialog on screen: it answers its caller once, when the user accepts or cancels it, or drops the
// answer when the calling window goes first.
struct OpenChooser {
  GtkWindow* parent;
  GObjectPtr<GtkFileChooserNative> chooser;
  std::function<void(Result<std::optional<std::string>>)> done;
  gulong parent_destroyed = 0;
};

void destroy_chooser(GObjectPtr<GtkFileChooserNative> chooser) {
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
}

gboolean destroy_chooser_when_idle(gpointer chooser) {
  destroy_chooser(adopt(static_cast<GtkFileChooserNative*>(chooser)));
  return G_SOURCE_REMOVE;
}

enum class ChooserEnd { now, after_event };

// A chooser that answers from an event of its own (Return in its location entry, a double click on a
// file) still has that event passing through its widgets: destroyed there and then, GTK would hand the
// rest of the event to widgets no longer realized. It goes once the event is done.
void end_chooser(OpenChooser* open, ChooserEnd when) {
  if (open->parent_destroyed) g_signal_handler_disconnect(open->parent, open->parent_destroyed);
  g_signal_handlers_disconnect_by_data(open->chooser.get(), open);
  if (when == ChooserEnd::now)
    destroy_chooser(std::move(open->chooser));
  else
    g_idle_add(destroy_chooser_when_idle, open->chooser.release());  // the idle call takes over the reference
  delete open;
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenChooser*>(data);
  auto done = std::move(open->done);
  if (response != GTK_RESPONSE_ACCEPT) {
    done(std::optional<std::string>());
    return end_chooser(open, ChooserEnd::after_event);
  }
  gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  const std::string path = chosen ? chosen : "";
  g_free(chosen);
  // Pages get paths as JSON text; a name in another encoding could not come back unchanged.
  if (path.empty() || !g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
    done(fail("the chosen file has no local path in UTF-8; choose another file"));
  else
    done(std::optional<std::string>(path));
  end_chooser(open, ChooserEnd::after_event);
}

void on_parent_destroyed(GtkWidget*, gpointer data) {
  auto* open = static_cast<OpenChooser*>(data);
  open->parent_destroyed = 0;          // the signal is gone with the window
  end_chooser(open, ChooserEnd::now);  // the page is gone too: its answer is dropped
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& wanted : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const auto& extension : wanted.extensions)
      gtk_file_filter_add_pattern(filter, extension == "*" ? "*" : ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

void place_default_path(GtkFileChooser* chooser, const FileDialogRequest& request) {
  if (request.default_path.empty()) return;
  gchar* folder = g_path_get_dirname(request.default_path.c_str());
  gchar* name = g_path_get_basename(request.default_path.c_str());
  if (g_path_is_absolute(request.default_path.c_str())) gtk_file_chooser_set_current_folder(chooser, folder);
  if (request.save)
    gtk_file_chooser_set_current_name(chooser, name);
  else if (g_path_is_absolute(request.default_path.c_str()))
    gtk_file_chooser_set_filename(chooser, request.default_path.c_str());
  g_free(folder);
  g_free(name);
}

Window* calling_window(PluginCall& call) {
  if (!call.window || !call.window->is_open()) {
    call.responder.reject("plugin:" + call.service + "|" + call.command + ": the calling window is closed");
    return nullptr;
  }
  return call.window;
}

// Answers once the box is gone; meanwhile the page's script goes on, where an alert would hold every
// page of its web process.
void show_message(PluginCall& call) {
  auto text = page_files::read_message_request(call.args);
  if (!text) return call.responder.reject(text.error());
  Window* window = calling_window(call);
  if (!window) return;
  auto responder = std::make_shared<Responder>(std::move(call.responder));
  window->show_message(text.value(), [responder] { responder->resolve(nullptr); });
}

}  // namespace

void WebViewWindow::choose_file(const FileDialogRequest& request,
                                std::function<void(Result<std::optional<std::string>>)> done) {
  if (!window_) return done(fail("the window is closed"));
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title.c_str(), window_, request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(as_chooser, FALSE);
  gtk_file_chooser_set_local_only(as_chooser, TRUE);
  if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
  add_filters(as_chooser, request.filters);
  place_default_path(as_chooser, request);

  auto* open = new OpenChooser{window_, adopt(chooser), std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), open);
  open->parent_destroyed = g_signal_connect(open->parent, "destroy", G_CALLBACK(on_parent_destroyed), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

PluginService dialog_service() {
  auto picks = std::make_shared<PickWork>();
  return {"dialog", [picks](PluginCall& call) {
            if (call.command == "message") return show_message(call);
            auto request = page_files::read_file_dialog_request(call.command, call.args);
            if (!request) return call.responder.reject(request.error());
            Window* window = calling_window(call);
            if (!window) return;
            const auto use = request.value().save ? PickedPaths::Use::write : PickedPaths::Use::read;
            auto responder = std::make_shared<Responder>(std::move(call.responder));
            window->choose_file(request.value(), [picks, app = call.app, window, label = window->label(), use,
                                                  responder](Result<std::optional<std::string>> chosen) {
              if (!chosen) return responder->reject(chosen.error());
              if (!chosen.value()) return responder->resolve(nullptr);
              // What the path leads to is looked at now, as the user picks it, and the page gets the
              // path once the window holds that.
              const std::string path = *chosen.value();
              PickWork::run(
                  picks, app, [path, use] { return page_files::look_at_pick(path, use); },
                  [app, window, label, path, use, responder](Result<base::ChosenFile> picked) {
                    if (!picked) return responder->reject(picked.error());
                    if (Window* now = app->find_window(label); now == window && now->is_open())
                      now->picked_paths().grant(path, use, std::move(picked).value());
                    responder->resolve(path);
                  });
            });
          }};
}

PluginService fs_service() {
  auto files = std::make_shared<FileWork>();
  return {"fs", [files](PluginCall& call) {
            Window* window = calling_window(call);
            if (!window) return;
            auto work = page_files::text_file_work(window->picked_paths(), call.command, call.args);
            if (!work) return call.responder.reject(work.error());
            auto responder = std::make_shared<Responder>(std::move(call.responder));
            FileWork::run(
                files, call.app,
                [work = std::move(work).value()]() -> Result<std::string> {
                  auto answer = work();
                  if (!answer) return fail(answer.error());
                  return answer_text(answer.value());
                },
                [responder](Result<std::string> text) {
                  if (!text) return responder->reject(text.error());
                  responder->resolve_text(std::move(text).value());
                });
          }};
}

}  // namespace qev::platform
