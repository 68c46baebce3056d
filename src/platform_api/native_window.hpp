#pragma once

// The native-window layer under the widget's window styles. The widget code speaks the Win32
// vocabulary of a 32-bit extended-style word and a z-order position; each platform turns that
// word into its own means. Nothing here names GTK.

#include <cstdint>

#include "base/result.hpp"

namespace qev::platform {

// The raw id of a native window (the X11 window id on X11).
using NativeWindowId = std::uint64_t;

// Extended-style bits, with their Win32 values.
inline constexpr std::uint32_t WS_EX_TRANSPARENT = 0x00000020;  // pointer input passes through
inline constexpr std::uint32_t WS_EX_WINDOWEDGE = 0x00000100;   // raised edge: no effect here
inline constexpr std::uint32_t WS_EX_LAYERED = 0x00080000;      // per-pixel alpha
inline constexpr std::uint32_t WS_EX_NOACTIVATE = 0x08000000;   // a click or a map never activates

// Where a z-order move puts the window among the ordinary (not topmost) windows.
enum class ZOrder { top, bottom };

class NativeWindows {
 public:
  virtual ~NativeWindows() = default;

  // The window's extended-style word. A window that was never written reads as a fresh window's
  // word, which is never 0.
  virtual Result<std::uint32_t> read_extended_style(NativeWindowId window) = 0;
  // Stores the word and applies what its bits mean.
  virtual Status write_extended_style(NativeWindowId window, std::uint32_t style) = 0;
  // Moves the window to the top or the bottom of the stacking order, without moving, sizing or
  // activating it.
  virtual Status set_z_order(NativeWindowId window, ZOrder position) = 0;
};

}  // namespace qev::platform
