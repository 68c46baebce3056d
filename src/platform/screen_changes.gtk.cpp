// The screen as it changes while the program runs: a monitor unplugged or added, a resolution
// lowered, a panel that takes a strip of the work area. A widget left outside the monitors would be
// out of the user's reach until the next start, so once a change has settled every page that
// listens is told, and the widget pages put their windows back inside as a start would.

#include "platform/gtk_shell.hpp"
#include "platform/x11_compat.hpp"

namespace qev::platform {

namespace {

constexpr char kDataKey[] = "qev-screen-changes";
// RandR reports one change in several steps, and the window manager sets the work area after them:
// the pages are told once, with the monitors as they end up.
constexpr guint kSettleMs = 250;
// A widget under a held button may be in the user's drag; it is moved once the button is up.
constexpr guint kButtonCheckMs = 200;

class ScreenChanges {
 public:
  ScreenChanges(GtkShell& shell, GdkScreen* screen) : shell_(shell), screen_(screen) {
    g_signal_connect_swapped(screen_, "monitors-changed", G_CALLBACK(on_change), this);
    g_signal_connect_swapped(screen_, "size-changed", G_CALLBACK(on_change), this);
    GdkDisplay* display = gdk_screen_get_display(screen_);
    if (GDK_IS_X11_DISPLAY(display)) {
      // GDK follows RandR but not the work area, which the window manager keeps on the root window.
      work_area_atom_ = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA");
      root_ = gdk_screen_get_root_window(screen_);
      gdk_window_set_events(root_, static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_PROPERTY_CHANGE_MASK));
      gdk_window_add_filter(root_, on_root_event, this);
    }
  }
  ~ScreenChanges() {
    if (timer_) g_source_remove(timer_);
    if (root_) gdk_window_remove_filter(root_, on_root_event, this);
    g_signal_handlers_disconnect_by_data(screen_, this);
  }
  ScreenChanges(const ScreenChanges&) = delete;
  ScreenChanges& operator=(const ScreenChanges&) = delete;

 private:
  static void on_change(ScreenChanges* self) { self->wait(kSettleMs); }

  static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<ScreenChanges*>(data);
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type == PropertyNotify && event->xproperty.atom == self->work_area_atom_) self->wait(kSettleMs);
    return GDK_FILTER_CONTINUE;
  }

  static gboolean on_timer(gpointer data) {
    auto* self = static_cast<ScreenChanges*>(data);
    self->timer_ = 0;
    if (self->button_held())
      self->wait(kButtonCheckMs);
    else
      self->tell();
    return G_SOURCE_REMOVE;
  }

  void tell() {
    shell_.fit_windows_to_screen();
    shell_.deliver_to_all(kScreenChangedEvent, nullptr);
  }

  // Each change starts the wait anew, so a burst of them is told once.
  void wait(guint ms) {
    if (timer_) g_source_remove(timer_);
    timer_ = g_timeout_add(ms, on_timer, this);
  }

  bool button_held() const {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_screen_get_display(screen_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    GdkModifierType held{};
    gdk_window_get_device_position(gdk_screen_get_root_window(screen_), pointer, nullptr, nullptr, &held);
    return (held & GDK_BUTTON1_MASK) != 0;
  }

  GtkShell& shell_;
  GdkScreen* screen_;          // the display's, alive as long as the display
  GdkWindow* root_ = nullptr;  // the screen's root window, filtered on X11 only
  unsigned long work_area_atom_ = 0;
  guint timer_ = 0;
};

}  // namespace

void follow_screen_changes(GtkShell& shell) {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  // Owned by the screen from here on: ended with it, or when the shell stops following.
  auto changes = std::make_unique<ScreenChanges>(shell, screen);
  g_object_set_data_full(
      G_OBJECT(screen), kDataKey, changes.release(),
      +[](gpointer owned) { std::unique_ptr<ScreenChanges>(static_cast<ScreenChanges*>(owned)); });
}

void stop_following_screen_changes() {
  if (GdkScreen* screen = gdk_screen_get_default()) g_object_set_data(G_OBJECT(screen), kDataKey, nullptr);
}

}  // namespace qev::platform
