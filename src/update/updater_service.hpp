#pragma once

// The updater service ("plugin:updater|…") that the settings page calls, and the HTTPS transfer it
// is handed: the service keeps the page's side of a check and a download, the transfer fetches.

#include <functional>
#include <optional>

#include "base/result.hpp"
#include "platform_api/plugin_service.hpp"
#include "update/release.hpp"

namespace qev::update {

// The updater's HTTPS transfers: the release manifest from the configured endpoints, and the
// release itself, streamed into its install. Both block, so the service runs them on a worker
// thread.
struct ReleaseTransfer {
  // Tries the endpoints in order. None: no newer release.
  std::function<Result<std::optional<UpdateRecord>>(const UpdaterOptions& options)> check_for_update;
  // Streams the release into a new file beside the executable while its signature is computed, and
  // renames that file over the executable only once the signature verifies. In every failure the
  // executable is left as it was and the new file is removed.
  std::function<Status(const UpdaterOptions& options, const ReleaseEntry& entry, const NoticeSink& notify)>
      download_and_install;
};

platform::PluginService updater_service(ReleaseTransfer transfer);

}  // namespace qev::update
