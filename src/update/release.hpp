#pragma once

// What the updater knows of a release before and after it fetches it: its options, the release
// manifest (plain JSON) and what is read from it, and the texts of the sizes and times it names.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "config/app_configuration.hpp"

namespace qev::update {

// The manifest keys under `platforms` that a build takes, most specific first.
std::vector<std::string> platform_keys_for(std::string_view os, std::string_view arch);
std::vector<std::string> platform_keys_of_this_build();

struct UpdaterOptions {
  std::vector<std::string> endpoints;  // https only (checked when the configuration is read)
  std::string pubkey;                  // Base64 of a minisign public-key file
  config::SemanticVersion current_version;
  std::vector<std::string> platform_keys = platform_keys_of_this_build();
  std::string ca_file;               // PEM certificates to trust instead of the system's
  std::filesystem::path executable;  // the file an update replaces
  std::string user_agent = "qev-dovuzova-updater";
  unsigned timeout_seconds = 30;  // per network read or write, not for the whole transfer
  // What an answer may make the updater take in, whatever the server sends or announces.
  std::uint64_t max_manifest_bytes = std::uint64_t{1} << 20;
  std::uint64_t max_release_bytes = std::uint64_t{256} << 20;
  // A legacy signature signs the file itself, so that file is held in memory for the check.
  std::uint64_t max_legacy_signed_bytes = std::uint64_t{64} << 20;
  // For one check (all endpoints) or one download, from the first connection to the last byte.
  std::chrono::milliseconds deadline = std::chrono::minutes(10);
};

struct ReleaseEntry {
  std::string url;
  std::string signature;  // Base64 of a minisign signature file
  std::string version;    // the manifest's, which the signature's trusted comment must name
};

// The trusted comment of a release's signature: "qev-calendar 0.3.0". It is signed together with
// the signature, so it ties a signed file to the one version it was released as.
std::string release_trusted_comment(const config::SemanticVersion& version);

// Whether a verified trusted comment is of the release a manifest offers: it names the manifest's
// `version` (`offered`), which is newer than the running one. An old release, signed properly
// but served under a newer manifest, fails here.
Status check_signed_version(std::string_view trusted_comment, const std::string& offered,
                            const config::SemanticVersion& running);

struct UpdateRecord {
  std::string version;
  std::string current_version;
  nlohmann::json date;  // RFC 3339 text or null
  nlohmann::json body;  // the release notes or null
  nlohmann::json raw_json;
  ReleaseEntry entry;
};

struct DownloadNotice {
  enum class Kind { started, progress, finished };
  Kind kind = Kind::started;
  std::optional<std::uint64_t> content_length;  // started: the size the server announced
  std::size_t chunk_length = 0;                 // progress: the bytes of this chunk
};
using NoticeSink = std::function<void(const DownloadNotice&)>;

// The release manifest of one endpoint's answer. Fails when the manifest is unusable or has no
// entry for this build; answers none when its version is not newer than the running one.
Result<std::optional<UpdateRecord>> read_release_manifest(const nlohmann::json& manifest,
                                                          const UpdaterOptions& options);

// "1 MiB", "64 bytes": how the updater's errors name a limit.
std::string size_text(std::uint64_t bytes);
// "10 minutes", "1 second", "250 ms".
std::string duration_text(std::chrono::milliseconds limit);

}  // namespace qev::update
