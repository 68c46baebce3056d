#pragma once

namespace qev::platform {

// Must run before the first web view starts its web process.
void prefer_shared_memory_rendering();

}  // namespace qev::platform
