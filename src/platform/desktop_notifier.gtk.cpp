// Desktop notifications through the session's freedesktop notification server, over D-Bus.
//
// Every step is an asynchronous call answered on the main loop: a server that owns the bus name but
// answers late or never must not hold up the windows and the other page calls meanwhile.

#include <memory>
#include <utility>

#include "platform/desktop_notifier.hpp"
#include "platform/gtk_shell.hpp"

namespace qev::platform {
namespace {

constexpr char kServerName[] = "org.freedesktop.Notifications";
constexpr char kServerPath[] = "/org/freedesktop/Notifications";
constexpr char kServerInterface[] = "org.freedesktop.Notifications";
// The bus's own default: a server that never answers fails the call after this long.
constexpr int kCallTimeoutMs = -1;

// Servers that advertise body markup read the body as a small HTML subset; escaping the three
// characters that start markup or entities makes them show the text as given.
std::string escape_body_markup(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// One notification on its way: the bus, then the server's capabilities, then the notification.
struct Sending {
  DesktopNotification notification;
  std::function<void(Status)> done;
  GObjectPtr<GDBusConnection> bus;
};

void finish(std::unique_ptr<Sending> sending, Status status) {
  auto done = std::move(sending->done);
  sending.reset();
  if (done) done(std::move(status));
}

GVariant* notify_parameters(const DesktopNotification& notification, bool body_markup) {
  const std::string body = body_markup ? escape_body_markup(notification.body) : notification.body;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notification.desktop_entry.c_str()));
  if (notification.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  return g_variant_new("(susssasa{sv}i)", notification.app_name.c_str(), 0u, notification.icon_name.c_str(),
                       notification.summary.c_str(), body.c_str(), nullptr, &hints, -1);
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
  GErrorSlot error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (!reply) return finish(std::move(sending), fail(error.text("the desktop notification could not be shown")));
  g_variant_unref(reply);
  finish(std::move(sending), {});
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
  GErrorSlot error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (!reply) return finish(std::move(sending), fail(error.text("the notification server did not answer")));
  bool body_markup = false;
  GVariantIter* capabilities = nullptr;
  const char* capability = nullptr;
  g_variant_get(reply, "(as)", &capabilities);
  while (g_variant_iter_loop(capabilities, "&s", &capability))
    if (g_strcmp0(capability, "body-markup") == 0) body_markup = true;
  g_variant_iter_free(capabilities);
  g_variant_unref(reply);

  GDBusConnection* bus = sending->bus.get();
  GVariant* parameters = notify_parameters(sending->notification, body_markup);
  g_dbus_connection_call(bus, kServerName, kServerPath, kServerInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_notified, sending.release());
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
  GErrorSlot error;
  sending->bus = adopt(g_bus_get_finish(result, error.out()));
  if (!sending->bus) return finish(std::move(sending), fail(error.text("no session bus")));
  GDBusConnection* bus = sending->bus.get();
  g_dbus_connection_call(bus, kServerName, kServerPath, kServerInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_capabilities,
                         sending.release());
}

class DbusNotifier final : public DesktopNotifier {
 public:
  void show(const DesktopNotification& notification, std::function<void(Status)> done) override {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Sending{notification, std::move(done), nullptr});
  }
};

}  // namespace

DesktopNotifier& ShellCore::desktop_notifier() {
  // Stateless: every notification carries its own state through its calls.
  static DbusNotifier notifier;
  return notifier;
}

}  // namespace qev::platform
