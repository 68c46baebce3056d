#include "platform/shell.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <unistd.h>
#include "platform/x11_compat.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>

#include "config/page_server.hpp"
#include "config/user_data_folder.hpp"
#include "platform/gtk_shell.hpp"
#include "platform/main_loop.hpp"
#include "platform/renderer_memory.hpp"
#include "platform/test_control.hpp"

namespace qev::platform {

using nlohmann::json;

// --- the application handle ------------------------------------------------------------------

Status ShellCore::post(std::function<void()> task) {
  if (!running_.load()) return fail("the event loop is not running");
  queue_on_main_loop(std::move(task));
  return {};
}

void ShellCore::request_exit(int code) {
  exit_code_.store(code);
  auto quit = [this] {
    if (gtk_) gtk_->quit();
  };
  // No loop to deliver the request to: nothing is left to wait for, so end here.
  if (!post(quit)) std::exit(code);
}

Window* ShellCore::find_window(std::string_view label) { return gtk_ ? gtk_->find(label) : nullptr; }

Status ShellCore::build_window(const WindowOptions& options) {
  if (!gtk_) return fail("the event loop is not running");
  return gtk_->build(options);
}

void ShellCore::prepare_window(const WindowOptions& options) {
  if (gtk_) gtk_->prepare_window(options);
}

bool ShellCore::show_ready_window(std::string_view label) { return gtk_ && gtk_->show_ready_window(label); }

Status ShellCore::emit(std::string_view event, const json& payload) { return emit_to_others({}, event, payload); }

Status ShellCore::emit_to_others(std::string_view skipped_label, std::string_view event, const json& payload) {
  if (!gtk_) return fail("the event loop is not running");
  gtk_->deliver_to_all(std::string(event), payload, skipped_label);
  return {};
}

void ShellCore::emit_to(std::string_view label, std::string_view event, const json& payload) {
  if (gtk_) gtk_->deliver_to(std::string(label), std::string(event), payload);
}

void ShellCore::request_restart() {
  if (gtk_) gtk_->request_restart();
  request_exit(0);
}

Result<std::filesystem::path> ShellCore::app_data_dir() {
  // Not g_get_user_data_dir: GLib takes a relative XDG_DATA_HOME, which puts the data under whatever
  // folder the program was started from.
  std::filesystem::path folder =
      config::user_data_folder(std::getenv("XDG_DATA_HOME"), g_get_home_dir()) / context_->config.identifier;
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return fail(std::strerror(errno));
  return folder;
}

std::optional<base::RgbaImage> ShellCore::default_window_icon() const { return context_->default_window_icon; }

std::string ShellCore::product_name() const { return context_->config.product_name.value_or("QEV Dovuzova"); }

std::string ShellCore::identifier() const { return context_->config.identifier; }

// --- the builder -----------------------------------------------------------------------------

struct ShellBuilder::Parts {
  SecondInstanceHandler second_instance;
  std::vector<PluginService> services;
  SetupStep setup;
  CommandHandler commands;
};

ShellBuilder::ShellBuilder() : parts_(std::make_unique<Parts>()) {}
ShellBuilder::~ShellBuilder() = default;
ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;
ShellBuilder& ShellBuilder::operator=(ShellBuilder&&) noexcept = default;

ShellBuilder& ShellBuilder::on_second_instance(SecondInstanceHandler handler) {
  parts_->second_instance = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::register_service(PluginService service) {
  parts_->services.push_back(std::move(service));
  return *this;
}
ShellBuilder& ShellBuilder::setup(SetupStep step) {
  parts_->setup = std::move(step);
  return *this;
}
ShellBuilder& ShellBuilder::command_handler(CommandHandler handler) {
  parts_->commands = std::move(handler);
  return *this;
}

namespace {

// Keeps one process per user where no session bus can: an exclusive lock in the data folder.
class InstanceLock {
 public:
  ~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // True when this process holds the lock.
  bool acquire(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) return true;  // cannot guard at all: run rather than refuse
    return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Startup {
  GtkShell* gtk;
  std::shared_ptr<ShellCore> core;
  SetupStep setup;
  SecondInstanceHandler second_instance;
  bool started = false;
  std::optional<std::string> fatal{};
};

// The first command line starts the program; every later one is a second start handing over.
int on_command_line(GApplication* application, GApplicationCommandLine* line, gpointer data) {
  auto* state = static_cast<Startup*>(data);
  if (!state->started) {
    state->started = true;
#ifdef QEV_TEST_CONTROL
    start_test_control(*state->gtk);
#endif
    g_application_hold(application);
    state->gtk->start_services();
    auto status = state->gtk->create_configured_windows();
    if (status && state->setup) status = state->setup(state->core);
    g_application_release(application);
    if (!status) {
      state->fatal = status.error();
      g_application_quit(application);
    }
    return 0;
  }
  std::vector<std::string> args;
  gint count = 0;
  gchar** arguments = g_application_command_line_get_arguments(line, &count);
  for (gint i = 0; i < count; ++i) args.emplace_back(arguments[i]);
  g_strfreev(arguments);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  if (state->second_instance) state->second_instance(state->core, args, cwd ? cwd : "");
  return 0;
}

// A start without a display can still hand over to a running copy, which has one; on its own it
// cannot run.
Result<int> hand_over_without_display(const std::string& identifier, int argc, char** argv) {
  auto app = adopt(g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  if (g_application_register(app.get(), nullptr, nullptr) && g_application_get_is_remote(app.get()))
    return g_application_run(app.get(), argc, argv);
  return fail("cannot open the X11 display");
}

// The process that owns `name` on the session bus, as "comm (PID n)", when the bus can tell.
std::optional<std::string> name_owner(const std::string& name) {
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return std::nullopt;
  // The bus answers at once or not at all; the start is over either way.
  constexpr int kTimeoutMs = 2000;
  GVariant* answer = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  bus.reset();
  if (!answer) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(answer, "(u)", &pid);
  g_variant_unref(answer);
  std::string owner = "PID " + std::to_string(pid);
  gchar* command = nullptr;
  if (g_file_get_contents(("/proc/" + std::to_string(pid) + "/comm").c_str(), &command, nullptr, nullptr)) {
    owner = g_strchomp(command) + std::string(" (") + owner + ")";
    g_free(command);
  }
  return owner;
}

// A start that cannot take its name on the session bus ends; where it has a display, the user who
// started it sees why, since a desktop start shows no standard error. The dialog says it in the
// program's own words: the error can be whatever the process holding the name answered (a
// traceback, for one), which goes to the log.
std::string tell_unregistered(const std::string& product, const std::string& identifier, const std::string& error) {
  std::cerr << "[QEV] cannot register the application: " << error << '\n';
  const auto owner = name_owner(identifier);
  std::string text = "cannot register the application on the session bus";
  std::string detail;
  if (owner) {
    text = "the bus name " + identifier + " is held by another process, " + *owner;
    detail = "Tên " + identifier + " trên D-Bus của phiên làm việc đang do một tiến trình khác giữ: " + *owner +
             ". Hãy đóng tiến trình đó rồi mở lại " + product + ".";
  } else {
    detail = "Không đăng ký được tên " + identifier + " trên D-Bus của phiên làm việc.";
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             (product + " không khởi động được").c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Đóng", GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), product.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return text;
}

}  // namespace

Result<int> ShellBuilder::run(config::GeneratedContext context, int argc, char** argv) {
  // Widgets place themselves and stay below other windows, which only X11 lets a client do.
  gdk_set_allowed_backends("x11");
  auto own_environment = choose_web_renderer();
  // The XDG rule ignores a relative XDG_DATA_HOME; GLib would take it, for GTK's list of recent files
  // among others, and put them under whatever folder the program was started from.
  if (const char* data_home = g_getenv("XDG_DATA_HOME"); data_home && !g_path_is_absolute(data_home))
    g_unsetenv("XDG_DATA_HOME");
  // GTK is not shown the arguments: the program reads nothing from its command line, and a second
  // start must hand over whatever it was given (`--display=...` included).
  const bool display = gtk_init_check(nullptr, nullptr);

  // The updater reads its section once, while the application is built; a rejected section stops
  // the start.
  if (const auto& plugins = context.config.plugins; plugins.contains("updater")) {
    if (auto updater = config::read_updater_settings(plugins["updater"]); !updater) return fail(updater.error());
  }

  if (!display) return hand_over_without_display(context.config.identifier, argc, argv);

  auto core = std::make_shared<ShellCore>(std::make_shared<const config::GeneratedContext>(std::move(context)));
  auto gtk = std::make_unique<GtkShell>(core, std::move(parts_->services), std::move(parts_->commands));
  core->set_own_environment(std::move(own_environment));
  core->attach(gtk.get());

  // Released before the shell that points to it, on every way out.
  auto app = adopt(gtk_application_new(core->identifier().c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  gtk->set_application(app.get());
  follow_screen_compositing(*gtk);
  follow_screen_changes(*gtk);

  if (GErrorSlot error; !g_application_register(G_APPLICATION(app.get()), nullptr, error.out()))
    return fail(tell_unregistered(core->product_name(), core->identifier(), error.text("no reason given")));

  if (g_application_get_is_remote(G_APPLICATION(app.get()))) {
    // Hands the command line to the running copy, which answers 0; no window is made here.
    return g_application_run(G_APPLICATION(app.get()), argc, argv);
  }
  auto bus = share(g_application_get_dbus_connection(G_APPLICATION(app.get())));

  InstanceLock lock;
  if (!bus) {
    auto folder = core->app_data_dir();
    if (folder) {
      const auto path = folder.value() / "instance.lock";
      if (!lock.acquire(path)) {
        std::cerr << "[QEV] no D-Bus session bus to hand over to the running copy; it holds " << path.string()
                  << ", so this start ends\n";
        return 0;
      }
      std::cerr << "[QEV] no D-Bus session bus: one copy at a time is kept by the lock " << path.string() << '\n';
    }
  }

  Startup startup{gtk.get(), core, std::move(parts_->setup), std::move(parts_->second_instance)};
  g_signal_connect(app.get(), "command-line", G_CALLBACK(on_command_line), &startup);

  // A session that logs out, or a user's Ctrl+C, ends the program the way exit_app does, so the
  // services' last writes still happen.
  guint signal_sources[3] = {};
  int index = 0;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources[index++] = g_unix_signal_add(
        number,
        [](gpointer data) -> gboolean {
          static_cast<ShellCore*>(data)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        core.get());
  }

  core->set_running(true);
  g_application_run(G_APPLICATION(app.get()), argc, argv);
  for (guint source : signal_sources) g_source_remove(source);
  core->set_running(false);
  gtk->finish_services();
  const bool restart = gtk->restart_requested();
  gtk->close_all();
  core->attach(nullptr);
  gtk.reset();
  app.reset();

  if (startup.fatal) return fail("Failed to setup app: " + *startup.fatal);
  if (restart) {
    // The fresh copy must find no running instance: give up the bus name and the lock first.
    if (bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    lock.release();
    // The fresh copy makes its own choice, and must not take this one for the user's.
    for (const auto& name : core->own_environment()) g_unsetenv(name.c_str());
    ::execv("/proc/self/exe", argv);
    std::cerr << "[QEV] restart failed: " << std::strerror(errno) << '\n';
  }
  return core->exit_code();
}

}  // namespace qev::platform
