#pragma once

// Hands work to the process's main loop. Nothing here names GLib.

#include <functional>

namespace qev::platform {

// Queues `task` on the main loop: it runs on a later turn of that loop, on the loop's thread, and
// never inside this call, whichever thread makes it. So a command that queues work has answered
// before the work starts, and a worker thread never runs main-thread work itself.
void queue_on_main_loop(std::function<void()> task);

}  // namespace qev::platform
