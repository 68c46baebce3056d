// Desktop notifications through the session's freedesktop notification server.

#include <libnotify/notify.h>

#include "platform/desktop_notifier.hpp"
#include "platform/gtk_shell.hpp"

namespace qev::platform {
namespace {

std::string take_error_text(GError*& error, const char* otherwise) {
  std::string text = error && error->message ? error->message : otherwise;
  g_clear_error(&error);
  return text;
}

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

bool server_reads_body_markup() {
  GList* capabilities = notify_get_server_caps();
  bool markup = false;
  for (GList* item = capabilities; item; item = item->next)
    if (g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0) markup = true;
  g_list_free_full(capabilities, g_free);
  return markup;
}

class LibnotifyNotifier final : public DesktopNotifier {
 public:
  Status show(const DesktopNotification& notification) override {
    if (!notify_is_initted() && !notify_init(notification.app_name.c_str()))
      return fail("the desktop notification library cannot start");

    const std::string body = server_reads_body_markup() ? escape_body_markup(notification.body) : notification.body;
    NotifyNotification* shown =
        notify_notification_new(notification.summary.c_str(), body.c_str(), notification.icon_name.c_str());
    notify_notification_set_app_name(shown, notification.app_name.c_str());
    notify_notification_set_timeout(shown, NOTIFY_EXPIRES_DEFAULT);
    notify_notification_set_hint(shown, "desktop-entry", g_variant_new_string(notification.desktop_entry.c_str()));
    if (notification.silent) notify_notification_set_hint(shown, "suppress-sound", g_variant_new_boolean(TRUE));

    GError* error = nullptr;
    const bool ok = notify_notification_show(shown, &error);
    g_object_unref(shown);
    if (!ok) return fail(take_error_text(error, "the desktop notification could not be shown"));
    return {};
  }
};

}  // namespace

DesktopNotifier& ShellCore::desktop_notifier() {
  // Stateless: the notification library keeps its own connection to the session bus.
  static LibnotifyNotifier notifier;
  return notifier;
}

}  // namespace qev::platform
