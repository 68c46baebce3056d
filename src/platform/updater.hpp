#pragma once

// The platform's side of the updater: the HTTPS transfer the updater service is handed, over
// libsoup. Nothing here names GLib.

#include "update/updater_service.hpp"

namespace qev::platform {

update::ReleaseTransfer release_transfer();

}  // namespace qev::platform
