#include "widget/window_styles.hpp"

namespace qev::widget {

using platform::NativeWindowId;
using platform::NativeWindows;
using platform::ZOrder;

Result<NativeWindowId> window_hwnd(platform::Window& window) {
  auto handle = window.native_handle();
  if (!handle) return fail(handle.error());
  if (handle.value().kind != platform::NativeHandle::Kind::x11) return fail("expected X11 window handle");
  return handle.value().id;
}

Status modify_ex_style(NativeWindows& windows, NativeWindowId hwnd, std::uint32_t add, std::uint32_t remove) {
  // A live window's word is never 0, so 0 means the read went wrong.
  auto old = windows.read_extended_style(hwnd);
  if (!old || old.value() == 0) return fail("GetWindowLongW failed");
  const std::uint32_t updated = (old.value() | add) & ~remove;
  // Written even when unchanged: every call re-applies the style and raises the window.
  if (!windows.write_extended_style(hwnd, updated)) return fail("SetWindowLongW failed");
  // The frame refresh after a style change; it also raises the window, and its outcome does not
  // decide the command's.
  (void)windows.set_z_order(hwnd, ZOrder::top);
  return {};
}

Status apply_click_through(NativeWindows& windows, NativeWindowId hwnd, bool enabled) {
  // The layered bit stays once set: only the transparent bit decides whether clicks pass.
  if (enabled) return modify_ex_style(windows, hwnd, platform::WS_EX_LAYERED | platform::WS_EX_TRANSPARENT, 0);
  return modify_ex_style(windows, hwnd, 0, platform::WS_EX_TRANSPARENT);
}

Status apply_always_on_bottom(NativeWindows& windows, NativeWindowId hwnd, bool enabled) {
  auto styled = enabled ? modify_ex_style(windows, hwnd, platform::WS_EX_NOACTIVATE, 0)
                        : modify_ex_style(windows, hwnd, 0, platform::WS_EX_NOACTIVATE);
  if (!styled) return styled;
  // Sent to the bottom once; what keeps a locked widget from coming forward later is that a
  // click no longer activates it.
  if (!windows.set_z_order(hwnd, enabled ? ZOrder::bottom : ZOrder::top)) return fail("SetWindowPos failed");
  return {};
}

Status set_always_on_bottom(platform::Window& window, bool enabled) {
  auto hwnd = window_hwnd(window);
  if (!hwnd) return fail(hwnd.error());
  return apply_always_on_bottom(window.native_windows(), hwnd.value(), enabled);
}

Status set_click_through(platform::Window& window, bool enabled) {
  auto hwnd = window_hwnd(window);
  if (!hwnd) return fail(hwnd.error());
  return apply_click_through(window.native_windows(), hwnd.value(), enabled);
}

}  // namespace qev::widget
