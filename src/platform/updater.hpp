#pragma once

// The updater's HTTPS transfers: the release manifest from the configured endpoints, and the
// release itself, streamed into its install. Every call here blocks, so the updater service runs
// them on a worker thread; nothing here names GLib.

#include <optional>

#include "base/result.hpp"
#include "update/release.hpp"

namespace qev::platform {

using update::DownloadNotice;
using update::NoticeSink;
using update::ReleaseEntry;
using update::UpdateRecord;
using update::UpdaterOptions;

// Tries the endpoints in order. None: no newer release.
Result<std::optional<UpdateRecord>> check_for_update(const UpdaterOptions& options);

// Streams the release into a new file beside the executable while its signature is computed, and
// renames that file over the executable only once the signature verifies. In every failure the
// executable is left as it was and the new file is removed.
Status download_and_install(const UpdaterOptions& options, const ReleaseEntry& entry, const NoticeSink& notify);

}  // namespace qev::platform
