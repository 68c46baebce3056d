// Platform services that pages reach as "plugin:<service>|<command>".

#include "platform/services.hpp"
#include "platform/autostart.hpp"
#include "platform/gtk.hpp"

namespace qev::platform {

namespace {

// A service that is registered under its name but takes no command: every call of it is answered
// as a call of a service the program does not have.
PluginService service_without_commands(std::string name) {
  return {name, [](PluginCall& call) {
            call.responder.reject("plugin:" + call.service + "|" + call.command + " is not available in this program");
          }};
}

}  // namespace

PluginService autostart_service() {
  return {"autostart", [](PluginCall& call) {
            if (call.command != "enable" && call.command != "disable" && call.command != "is_enabled")
              return call.responder.reject("plugin:autostart|" + call.command + " is not available in this program");
            auto entry = SessionAutostart::for_this_program(call.app->identifier(), call.app->product_name());
            if (!entry) return call.responder.reject(entry.error());
            if (call.command == "is_enabled") {
              auto enabled = entry.value().is_enabled();
              if (!enabled) return call.responder.reject(enabled.error());
              return call.responder.resolve(enabled.value());
            }
            auto changed = call.command == "enable" ? entry.value().enable() : entry.value().disable();
            if (!changed) return call.responder.reject(changed.error());
            call.responder.resolve(nullptr);
          }};
}

// The capability set grants pages the "notification" commands, and the program registers the service
// by that name among the others it starts, but none of its pages calls it and it takes no command.
// A reminder's notification goes another way: the page's own command `show_reminder_notification`
// (notes/reminder_notification.cpp) hands it to the App's DesktopNotifier
// (platform_api/desktop_notifier.hpp, desktop_notifier.gtk.cpp).
PluginService notification_service() { return service_without_commands("notification"); }

PluginService opener_service() {
  return {"opener", [](PluginCall& call) {
            if (call.command != "open_url")
              return call.responder.reject("plugin:opener|" + call.command + " is not available in this program");
            if (!call.args.is_object() || !call.args.contains("url") || !call.args["url"].is_string())
              return call.responder.reject("open_url needs a text argument `url`");
            const auto url = call.args["url"].get<std::string>();
            if (!call.app->context().capabilities.opener_allows(url))
              return call.responder.reject("Not allowed to open url " + url);
            // The handler gets the user's environment, not what the shell set for its web views.
            auto launch = adopt(g_app_launch_context_new());
            for (const auto& name : call.app->own_environment())
              g_app_launch_context_unsetenv(launch.get(), name.c_str());
            GErrorSlot error;
            if (!g_app_info_launch_default_for_uri(url.c_str(), launch.get(), error.out()))
              return call.responder.reject(error.text("cannot open " + url));
            call.responder.resolve(nullptr);
          }};
}

PluginService process_service() {
  return {"process", [](PluginCall& call) {
            if (call.command == "exit") {
              int code = 0;
              if (call.args.is_object() && call.args.contains("code") && call.args["code"].is_number_integer())
                code = call.args["code"].get<int>();
              call.responder.resolve(nullptr);
              call.app->request_exit(code);
              return;
            }
            if (call.command == "restart") {
              call.responder.resolve(nullptr);
              call.app->request_restart();
              return;
            }
            call.responder.reject("plugin:process|" + call.command + " is not available in this program");
          }};
}

}  // namespace qev::platform
