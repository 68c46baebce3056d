// Desktop notifications through the session's freedesktop notification server, over D-Bus.
//
// Every step is an asynchronous call answered on the main loop: a server that owns the bus name but
// answers late or never must not hold up the windows and the other page calls meanwhile. The server
// is followed by its name on the bus, so a notification that none could take waits for the next
// server that appears, and goes to it without being asked for again.

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "platform/gtk_shell.hpp"
#include "platform_api/desktop_notifier.hpp"

namespace qev::platform {
namespace {

constexpr char kServerName[] = "org.freedesktop.Notifications";
constexpr char kServerPath[] = "/org/freedesktop/Notifications";
constexpr char kServerInterface[] = "org.freedesktop.Notifications";
// A server took a notification once it answered, however late: a call given up on a timeout would
// be sent again to a server that shows it twice.
constexpr int kNoTimeout = G_MAXINT;
// How long a notification waits for the capabilities of a server that is slow to tell them.
constexpr guint kCapabilitiesGraceMs = 2000;
// A notification whose server left before answering goes to the next one; one that every server
// leaves on (a server it makes crash, restarted each time) is given up after this many.
constexpr int kMostHandOvers = 3;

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

GVariant* notify_parameters(const DesktopNotification& notification, bool body_markup) {
  const std::string body = body_markup ? escape_body_markup(notification.body) : notification.body;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notification.desktop_entry.c_str()));
  if (notification.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  return g_variant_new("(susssasa{sv}i)", notification.app_name.c_str(), 0u, notification.icon_name.c_str(),
                       notification.summary.c_str(), body.c_str(), nullptr, &hints, -1);
}

// The call reached no server, or its server left the bus before answering: no server took it.
bool server_gone(const GErrorSlot& error) {
  return error.is(G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         error.is(G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) || error.is(G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

// A notification no server has taken yet.
struct Waiting {
  DesktopNotification notification;
  std::function<void(Status)> done;
  std::string left_by;  // the last server that left without answering it: it is not sent there again
  int hand_overs = 0;
};

// What the notifier knows, shared with the calls on their way, which find it gone when the notifier
// went before their answer.
class Sender : public std::enable_shared_from_this<Sender> {
 public:
  ~Sender() {
    if (watch_) g_bus_unwatch_name(watch_);
    if (grace_) g_source_remove(grace_);
  }

  void add(Waiting waiting) {
    waiting_.push_back(std::move(waiting));
    if (!bus_) return ask_bus();
    if (owner_known_ && owner_.empty()) start_server();
    send_waiting();
  }

 private:
  // The context of one call: the sender, while it lives, and the server the call went to.
  struct Call {
    std::weak_ptr<Sender> sender;
    std::string owner;
  };
  // A notification's call also carries the notification.
  struct NotifyCall : Call {
    Waiting payload;
  };

  void ask_bus() {
    if (asking_bus_) return;
    asking_bus_ = true;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new std::weak_ptr<Sender>(weak_from_this()));
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<Sender>> weak(static_cast<std::weak_ptr<Sender>*>(data));
    GErrorSlot error;
    auto bus = adopt(g_bus_get_finish(result, error.out()));
    auto self = weak->lock();
    if (!self) return;
    self->asking_bus_ = false;
    if (!bus) return self->fail_waiting(error.text("no session bus"));
    self->bus_ = std::move(bus);
    // Not started on demand here: a server is started only for a notification (below).
    self->watch_ = g_bus_watch_name_on_connection(self->bus_.get(), kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  on_appeared, on_vanished, self.get(), nullptr);
  }

  static void on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<Sender*>(data);
    self->owner_known_ = true;
    if (self->owner_ == owner) return;
    self->set_owner(owner);
    self->send_waiting();
  }

  static void on_vanished(GDBusConnection* bus, const gchar*, gpointer data) {
    auto* self = static_cast<Sender*>(data);
    const bool first = !self->owner_known_;
    self->owner_known_ = true;
    self->set_owner("");
    if (bus && g_dbus_connection_is_closed(bus)) {
      // No server can come on a bus that is gone; the next notification asks for the bus anew.
      g_bus_unwatch_name(std::exchange(self->watch_, 0));
      self->bus_.reset();
      self->owner_known_ = false;
      return self->fail_waiting("the session bus closed");
    }
    // Those that came before the bus told of the name were never offered to a server.
    if (first && !self->waiting_.empty()) self->start_server();
  }

  void set_owner(std::string owner) {
    owner_ = std::move(owner);
    capabilities_known_ = false;
    if (grace_) g_source_remove(std::exchange(grace_, 0));
  }

  // A server that is installed but not running is started by the bus, as a call to its name would
  // start it; it then appears on the bus and takes what waits. Asked for each notification that
  // finds no server, never again by itself.
  void start_server() {
    if (starting_) return;
    starting_ = true;
    g_dbus_connection_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "StartServiceByName", g_variant_new("(su)", kServerName, 0u), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_started,
                           new std::weak_ptr<Sender>(weak_from_this()));
  }

  static void on_started(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<Sender>> weak(static_cast<std::weak_ptr<Sender>*>(data));
    GErrorSlot error;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()))
      g_variant_unref(reply);
    // Started or not, the name's owner is what the watch tells.
    if (auto self = weak->lock()) self->starting_ = false;
  }

  // Hands every notification that waits to the server that owns the name now, once its
  // capabilities are known or it took too long to tell them.
  void send_waiting() {
    if (owner_.empty()) return;
    // While the server is asked, its grace timer runs.
    if (!capabilities_known_) {
      if (!grace_) ask_capabilities();
      return;
    }
    std::deque<Waiting> kept;
    for (auto& waiting : waiting_) {
      if (waiting.left_by == owner_) {
        kept.push_back(std::move(waiting));
        continue;
      }
      auto* call = new NotifyCall{{weak_from_this(), owner_}, std::move(waiting)};
      g_dbus_connection_call(bus_.get(), owner_.c_str(), kServerPath, kServerInterface, "Notify",
                             notify_parameters(call->payload.notification, body_markup_), G_VARIANT_TYPE("(u)"),
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, kNoTimeout, nullptr, on_notified, call);
    }
    waiting_ = std::move(kept);
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    GErrorSlot error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    if (reply) g_variant_unref(reply);
    auto self = call->sender.lock();
    if (!self) return;
    Waiting& waiting = call->payload;
    if (reply) return waiting.done({});
    const bool left = error.is(G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
    if (!server_gone(error) || (left && ++waiting.hand_overs >= kMostHandOvers))
      return waiting.done(fail(error.text("the desktop notification could not be shown")));
    waiting.left_by = call->owner;
    self->waiting_.push_back(std::move(waiting));
    self->send_waiting();
  }

  void ask_capabilities() {
    grace_ = g_timeout_add(kCapabilitiesGraceMs, on_grace_over, this);
    g_dbus_connection_call(bus_.get(), owner_.c_str(), kServerPath, kServerInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kNoTimeout, nullptr,
                           on_capabilities, new Call{weak_from_this(), owner_});
  }

  static gboolean on_grace_over(gpointer data) {
    auto* self = static_cast<Sender*>(data);
    self->grace_ = 0;
    // Most servers read body markup, and freedesktop's rules ask those that do not to strip it:
    // escaped, the text shows as given on the first kind, and as near it as can be on the second.
    self->know_capabilities(true);
    return G_SOURCE_REMOVE;
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GErrorSlot error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    auto self = call->sender.lock();
    // The answer of a server that has left since: the one there now is asked on its own. An answer
    // after the grace still tells how to write to this server from now on.
    if (!self || self->owner_ != call->owner) {
      if (reply) g_variant_unref(reply);
      return;
    }
    bool body_markup = true;
    if (reply) {
      body_markup = false;
      GVariantIter* capabilities = nullptr;
      const char* capability = nullptr;
      g_variant_get(reply, "(as)", &capabilities);
      while (g_variant_iter_loop(capabilities, "&s", &capability))
        if (g_strcmp0(capability, "body-markup") == 0) body_markup = true;
      g_variant_iter_free(capabilities);
      g_variant_unref(reply);
    }
    if (self->grace_) g_source_remove(std::exchange(self->grace_, 0));
    self->know_capabilities(body_markup);
  }

  void know_capabilities(bool body_markup) {
    const bool waited = !capabilities_known_;
    capabilities_known_ = true;
    body_markup_ = body_markup;
    if (waited) send_waiting();
  }

  void fail_waiting(const std::string& text) {
    auto failed = std::exchange(waiting_, {});
    for (auto& waiting : failed) waiting.done(fail(text));
  }

  GObjectPtr<GDBusConnection> bus_;
  bool asking_bus_ = false;
  guint watch_ = 0;
  bool owner_known_ = false;         // the watch told whether the name has an owner
  std::string owner_;                // the server's unique name on the bus; empty while none has the name
  bool capabilities_known_ = false;  // the server answered, or took longer than its grace
  bool body_markup_ = true;
  guint grace_ = 0;  // while the server is asked for its capabilities
  bool starting_ = false;
  std::deque<Waiting> waiting_;
};

class DbusNotifier final : public DesktopNotifier {
 public:
  void show(const DesktopNotification& notification, std::function<void(Status)> done) override {
    sender_->add({notification, std::move(done), {}, 0});
  }

 private:
  std::shared_ptr<Sender> sender_ = std::make_shared<Sender>();
};

// What a call finds once the loop has ended and the shell with it.
class EndedNotifier final : public DesktopNotifier {
 public:
  void show(const DesktopNotification&, std::function<void(Status)> done) override {
    done(fail("the event loop is not running"));
  }
};

}  // namespace

DesktopNotifier& GtkShell::desktop_notifier() {
  if (!notifier_) notifier_ = std::make_unique<DbusNotifier>();
  return *notifier_;
}

DesktopNotifier& ShellCore::desktop_notifier() {
  if (gtk_) return gtk_->desktop_notifier();
  // Stateless: it keeps nothing of what it is given.
  static EndedNotifier ended;
  return ended;
}

}  // namespace qev::platform
