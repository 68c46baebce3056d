#include "platform/main_loop.hpp"

#include <glib.h>

namespace qev::platform {

void queue_on_main_loop(std::function<void()> task) {
  // An idle source, not g_main_context_invoke: that one runs the task at once in the calling
  // thread whenever it owns the loop's context or can take it (the main thread inside a command,
  // a worker while the loop is winding down).
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),  // freed by the destroy notify
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace qev::platform
