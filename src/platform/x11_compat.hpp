#pragma once

// Xlib defines macros such as `Status` and `None` that collide with our own names; include GDK's
// X11 header only through here.
#include <gdk/gdkx.h>

#undef Status
#undef None
#undef Bool
#undef Always
#undef Success
