#pragma once

// The GTK, GLib and WebKit headers of the platform's .gtk.cpp files, and the owners of what those
// libraries hand out. Included only by src/platform's .gtk.cpp files and gtk_shell.hpp, which they
// alone include: nothing else sees GTK.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace qev::platform {

template <class T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};

// Holds one reference of a GObject. A floating reference (a fresh widget, filter or variant) is
// not one to hold: whoever sinks it owns the object, and widgets in a container are the
// container's.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// Takes over a reference the caller was given.
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Takes a reference of its own to an object the caller only borrows.
template <class T>
GObjectPtr<T> share(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// The error slot of one GLib call: freed with the slot, and read as text where it has to travel.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { g_clear_error(&error_); }

  // For the call's `GError**`; an error left from an earlier call is dropped first.
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  bool is(GQuark domain, int code) const { return g_error_matches(error_, domain, code); }
  std::string text(std::string_view fallback) const {
    return error_ && error_->message ? error_->message : std::string(fallback);
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace qev::platform
