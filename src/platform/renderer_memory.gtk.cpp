// WebKitGTK's shared-memory renderer (the one chosen by disabling DMA-BUF) paints each frame of a
// translucent page over the previous one at the same size, so a widget card grows more opaque and
// old digits show through new ones: it is not an option. What a widget costs in the DMA-BUF
// renderer is mostly Skia's GPU painting, which on the software GL this program usually gets
// keeps GPU-style buffers per view (about 28 MiB per extra widget window in the shared web
// process). Painting on the CPU brings that to about a third and paints the first frame sooner;
// widgets are small and static, so nothing is lost. A value the user set wins.

#include <glib.h>

#include "platform/renderer_memory.hpp"

namespace qev::platform {

std::vector<std::string> choose_web_renderer() {
  std::vector<std::string> set;
  if (!g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) {
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", TRUE);
    set.emplace_back("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  }
  return set;
}

}  // namespace qev::platform
