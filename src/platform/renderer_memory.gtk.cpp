// WebKitGTK's DMA-BUF renderer keeps GPU-style buffers per view: with the software rendering this
// program gets, every extra widget window costs about 28 MiB in the shared web process, against
// about 1 MiB with shared-memory buffers, and the first paint comes later. Widgets are small and
// static, so the shared-memory path is the better trade. A value the user set wins.

#include <glib.h>

#include "platform/renderer_memory.hpp"

namespace qev::platform {

void prefer_shared_memory_rendering() { g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE); }

}  // namespace qev::platform
