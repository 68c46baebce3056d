// The file dialogs ("plugin:dialog|save", "plugin:dialog|open") and the text-file service
// ("plugin:fs|read_text_file", "plugin:fs|write_text_file").
//
// The dialogs are GtkFileChooserNative: the desktop portal's chooser where GTK uses one, GTK's own
// otherwise, modal to the calling window. Every path the user accepts is granted to that window
// alone, for reading (open) or writing (save), together with the file it led to then; the text-file
// service refuses every other path, and that path once something else stands in the picked file's place.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/gtk_shell.hpp"

namespace qev::platform {

using nlohmann::json;

namespace {

// File work that may wait on the file system (a picked file may be on a slow or hung one) runs on a
// thread of its own; its result goes to the step waiting for it on the main thread, the only thread
// that touches the waiting steps. A result that comes after the service is gone is dropped.
template <class Value>
class FileWork {
 public:
  using Then = std::function<void(Result<Value>)>;

  static void run(const std::shared_ptr<FileWork>& self, const AppHandle& app, std::function<Result<Value>()> work,
                  Then then) {
    const std::uint64_t job = self->next_++;
    self->waiting_.emplace(job, std::move(then));
    std::weak_ptr<FileWork> owner = self;
    try {
      std::thread([app, owner, job, work = std::move(work)] {
        auto result = work();
        (void)app->post([owner, job, result = std::move(result)]() mutable {
          if (auto waiting = owner.lock()) waiting->finish(job, std::move(result));
        });
      }).detach();
    } catch (const std::system_error& error) {
      self->finish(job, fail(std::string("failed to spawn thread: ") + error.what()));
    }
  }

 private:
  void finish(std::uint64_t job, Result<Value> result) {
    auto found = waiting_.extract(job);
    if (!found.empty()) found.mapped()(std::move(result));
  }

  std::map<std::uint64_t, Then> waiting_;
  std::uint64_t next_ = 0;
};

using PickWork = FileWork<base::ChosenFile>;

// One dialog on screen: it answers its page once, when the user accepts or cancels it, or drops the
// answer when the calling window goes first.
struct OpenChooser {
  GtkShell* shell;
  std::shared_ptr<PickWork> picks;
  std::string label;
  GtkWindow* parent;
  GtkFileChooserNative* chooser;
  bool save;
  Responder responder;
  gulong parent_destroyed = 0;
};

void destroy_chooser(GtkFileChooserNative* chooser) {
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
  g_object_unref(chooser);
}

gboolean destroy_chooser_when_idle(gpointer chooser) {
  destroy_chooser(static_cast<GtkFileChooserNative*>(chooser));
  return G_SOURCE_REMOVE;
}

enum class ChooserEnd { now, after_event };

// A chooser that answers from an event of its own (Return in its location entry, a double click on a
// file) still has that event passing through its widgets: destroyed there and then, GTK would hand the
// rest of the event to widgets no longer realized. It goes once the event is done.
void end_chooser(OpenChooser* open, ChooserEnd when) {
  if (open->parent_destroyed) g_signal_handler_disconnect(open->parent, open->parent_destroyed);
  g_signal_handlers_disconnect_by_data(open->chooser, open);
  if (when == ChooserEnd::now)
    destroy_chooser(open->chooser);
  else
    g_idle_add(destroy_chooser_when_idle, open->chooser);  // the idle call takes over the reference
  delete open;
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenChooser*>(data);
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    const std::string path = chosen ? chosen : "";
    g_free(chosen);
    // Pages get paths as JSON text; a name in another encoding could not come back unchanged.
    if (path.empty() || !g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
      open->responder.reject("the chosen file has no local path in UTF-8; choose another file");
      return end_chooser(open, ChooserEnd::after_event);
    }
    // What the path leads to is looked at now, as the user picks it, and the page gets the path
    // once the window holds that.
    const auto use = open->save ? PickedPaths::Use::write : PickedPaths::Use::read;
    auto responder = std::make_shared<Responder>(std::move(open->responder));
    PickWork::run(
        open->picks, open->shell->core(), [path, use] { return look_at_pick(path, use); },
        [shell = open->shell, label = open->label, parent = open->parent, path, use,
         responder](Result<base::ChosenFile> picked) {
          if (!picked) return responder->reject(picked.error());
          WebViewWindow* window = shell->find(label);
          if (window && window->gtk_window() == parent)
            window->picked_paths().grant(path, use, std::move(picked).value());
          responder->resolve(path);
        });
    return end_chooser(open, ChooserEnd::after_event);
  }
  open->responder.resolve(std::move(answer));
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

void show_chooser(GtkShell& shell, std::shared_ptr<PickWork> picks, WebViewWindow& window,
                  const FileDialogRequest& request, Responder responder) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title.c_str(), window.gtk_window(),
      request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(as_chooser, FALSE);
  gtk_file_chooser_set_local_only(as_chooser, TRUE);
  if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
  add_filters(as_chooser, request.filters);
  place_default_path(as_chooser, request);

  auto* open = new OpenChooser{&shell,  std::move(picks), window.label(),      window.gtk_window(),
                               chooser, request.save,     std::move(responder)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), open);
  open->parent_destroyed = g_signal_connect(open->parent, "destroy", G_CALLBACK(on_parent_destroyed), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

WebViewWindow* calling_window(PluginCall& call) {
  auto* window = dynamic_cast<WebViewWindow*>(call.window);
  if (!window || !window->gtk_window()) {
    call.responder.reject("plugin:" + call.service + "|" + call.command + ": the calling window is closed");
    return nullptr;
  }
  return window;
}

}  // namespace

PluginService dialog_service() {
  auto picks = std::make_shared<PickWork>();
  return {"dialog", [picks](PluginCall& call) {
            auto request = read_file_dialog_request(call.command, call.args);
            if (!request) return call.responder.reject(request.error());
            WebViewWindow* window = calling_window(call);
            if (!window) return;
            auto& core = dynamic_cast<ShellCore&>(*call.app);
            if (!core.gtk()) return call.responder.reject("the event loop is not running");
            show_chooser(*core.gtk(), picks, *window, request.value(), std::move(call.responder));
          }};
}

PluginService fs_service() {
  auto files = std::make_shared<FileWork<json>>();
  return {"fs", [files](PluginCall& call) {
            WebViewWindow* window = calling_window(call);
            if (!window) return;
            auto work = text_file_work(window->picked_paths(), call.command, call.args);
            if (!work) return call.responder.reject(work.error());
            auto responder = std::make_shared<Responder>(std::move(call.responder));
            FileWork<json>::run(files, call.app, std::move(work).value(),
                                [responder](Result<json> answer) { responder->answer(std::move(answer)); });
          }};
}

}  // namespace qev::platform
