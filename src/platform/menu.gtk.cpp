// The context menu service: a native pop-up menu of plain text items and separators, shown at a point
// of the calling page. The call stays open while the menu is up and answers with the index of the
// chosen entry, or null when the menu was dismissed; the page runs the chosen entry's callback itself.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk_shell.hpp"

namespace qev::platform {

using nlohmann::json;

namespace {

// The menu a window shows at the moment, kept on the GtkWindow so that a new pop-up replaces it.
constexpr char kOpenMenuKey[] = "qev-open-menu";
constexpr char kMenuStateKey[] = "qev-menu-state";

struct MenuEntry {
  bool separator = false;
  std::string text;
};

struct MenuRequest {
  std::vector<MenuEntry> entries;
  double x = 0;
  double y = 0;
};

Result<MenuRequest> read_request(const json& args) {
  if (!args.is_object() || !args.contains("items") || !args["items"].is_array())
    return fail("plugin:menu|popup needs an array `items`");
  if (!args.contains("x") || !args.contains("y") || !args["x"].is_number() || !args["y"].is_number())
    return fail("plugin:menu|popup needs numbers `x` and `y` (logical pixels)");
  MenuRequest request{{}, args["x"].get<double>(), args["y"].get<double>()};
  std::size_t index = 0;
  for (const auto& item : args["items"]) {
    // Compared, not converted: a `separator` of another kind would throw out of the GLib callback.
    if (item.is_object() && item.contains("separator") && item["separator"] == true) {
      request.entries.push_back({true, {}});
    } else if (item.is_object() && item.contains("text") && item["text"].is_string()) {
      request.entries.push_back({false, item["text"].get<std::string>()});
    } else {
      return fail("menu item " + std::to_string(index) + " needs a text `text` or `separator` true");
    }
    ++index;
  }
  return request;
}

// Lives as long as its menu: the page's open call and the entry chosen so far.
struct MenuState {
  Responder responder;
  GtkWindow* window = nullptr;  // weak: cleared when the window goes
  std::optional<int> chosen;
  bool finishing = false;
};

MenuState* state_of(GtkMenu* menu) { return static_cast<MenuState*>(g_object_get_data(G_OBJECT(menu), kMenuStateKey)); }

void forget_window(gpointer data, GObject*) { static_cast<MenuState*>(data)->window = nullptr; }

// GTK deactivates the menu before it activates the chosen item, so the answer waits for the loop
// to come round once more, by which time the choice (if any) is known.
gboolean finish_menu(gpointer data) {
  const auto held = adopt(GTK_MENU(data));  // the reference the idle call held
  GtkMenu* menu = held.get();
  MenuState* state = state_of(menu);
  state->responder.resolve(state->chosen ? json(*state->chosen) : json(nullptr));
  if (state->window) {
    if (g_object_get_data(G_OBJECT(state->window), kOpenMenuKey) == menu)
      g_object_set_data(G_OBJECT(state->window), kOpenMenuKey, nullptr);
    g_object_weak_unref(G_OBJECT(state->window), forget_window, state);
    state->window = nullptr;
  }
  gtk_widget_destroy(GTK_WIDGET(menu));
  return G_SOURCE_REMOVE;
}

void on_deactivate(GtkMenuShell* shell, gpointer) {
  MenuState* state = state_of(GTK_MENU(shell));
  if (state->finishing) return;
  state->finishing = true;
  g_idle_add(finish_menu, g_object_ref(shell));
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  MenuState* state = state_of(GTK_MENU(data));
  state->chosen = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "qev-menu-index"));
}

void popup(WebViewWindow& window, PluginCall& call) {
  auto request = read_request(call.args);
  if (!request) return call.responder.reject(request.error());
  GtkWindow* gtk = window.gtk_window();
  WebKitWebView* view = window.view();
  GdkWindow* surface = view ? gtk_widget_get_window(GTK_WIDGET(view)) : nullptr;
  if (!gtk || !surface) return call.responder.reject("the window has no native window to show a menu on");

  // One menu per window: a new one dismisses the old, whose call then answers null.
  if (GtkMenu* open = open_context_menu(window)) gtk_menu_shell_deactivate(GTK_MENU_SHELL(open));

  // Owned by its own pop-up window, which gtk_widget_destroy ends.
  GtkWidget* menu = gtk_menu_new();
  // The menu owns its state and frees it when it goes.
  auto* state = std::make_unique<MenuState>(MenuState{std::move(call.responder), gtk, std::nullopt, false}).release();
  g_object_set_data_full(G_OBJECT(menu), kMenuStateKey, state, [](gpointer data) {
    auto* dying = static_cast<MenuState*>(data);
    if (dying->window) g_object_weak_unref(G_OBJECT(dying->window), forget_window, dying);
    delete dying;
  });
  g_object_weak_ref(G_OBJECT(gtk), forget_window, state);

  int index = 0;
  for (const auto& entry : request.value().entries) {
    // Plain labels: an underscore in a text is shown, not taken as a mnemonic.
    GtkWidget* item =
        entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
    g_object_set_data(G_OBJECT(item), "qev-menu-index", GINT_TO_POINTER(index));
    if (!entry.separator) g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    ++index;
  }
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(view), nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_deactivate), nullptr);
  g_object_set_data(G_OBJECT(gtk), kOpenMenuKey, menu);

  const GdkRectangle point{static_cast<int>(request.value().x), static_cast<int>(request.value().y), 1, 1};
  // GTK grabs the pointer for the menu with the press that asked for it.
  gtk_menu_popup_at_rect(GTK_MENU(menu), surface, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         window.last_press());
  if (!gtk_widget_get_visible(menu)) {
    // The grab was refused: the menu never came up, and no deactivation will follow.
    state->finishing = true;
    state->responder.reject("the menu could not be shown");
    g_object_set_data(G_OBJECT(gtk), kOpenMenuKey, nullptr);
    gtk_widget_destroy(menu);
    return;
  }
  // A widget's menu opens the windows that have web processes of their own: one may start while
  // the user reads the menu.
  if (!window.own_web_process()) window.shell().prepare_spare_web_process();
}

}  // namespace

GtkMenu* open_context_menu(WebViewWindow& window) {
  GtkWindow* gtk = window.gtk_window();
  return gtk ? static_cast<GtkMenu*>(g_object_get_data(G_OBJECT(gtk), kOpenMenuKey)) : nullptr;
}

void menu_command(WebViewWindow& window, PluginCall& call) {
  if (call.command == "popup") return popup(window, call);
  call.responder.reject("plugin:menu|" + call.command + " is not available in this program");
}

}  // namespace qev::platform
