/*
 * Reads a release manifest into an update record and decides whether the release is newer than the
 * running program. `read_release_manifest` checks the manifest's fields, picks the entry for this
 * build's platform keys and stamps the manifest's version on it. `check_signed_version` later
 * holds that version against the one named in the signature's trusted comment, because the
 * manifest itself is plain JSON. The remaining functions build the platform keys and the texts
 * used in messages.
 */
#include "update/release.hpp"

#include <optional>
#include <utility>

namespace qev::update {

using nlohmann::json;

namespace {

// `where` only words the errors, so one function serves both an entry under `platforms` and a
// manifest with its `url` at the top level. The entry's version stays empty here;
// `read_release_manifest` fills it in.
Result<ReleaseEntry> entry_of(const json& value, std::string_view where) {
  if (!value.is_object()) return fail("the release manifest's " + std::string(where) + " is not an object");
  const auto url = value.find("url");
  const auto signature = value.find("signature");
  if (url == value.end() || !url->is_string() || signature == value.end() || !signature->is_string())
    return fail("the release manifest's " + std::string(where) + " needs the texts `url` and `signature`");
  return ReleaseEntry{url->get<std::string>(), signature->get<std::string>(), {}};
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

// The trailing space is part of the match, so what follows it must parse as a version by itself.
constexpr std::string_view kCommentPrefix = "qev-calendar ";

}  // namespace

std::string release_trusted_comment(const config::SemanticVersion& version) {
  return std::string(kCommentPrefix) + version.text();
}

// The checks run in order: the offered version parses, the comment names a version, the two agree,
// and the release is newer than the running one. With 0.3.0 offered and "qev-calendar 0.2.0"
// signed, the third check fails.
Status check_signed_version(std::string_view trusted_comment, const std::string& offered,
                            const config::SemanticVersion& running) {
  auto manifest_version = config::SemanticVersion::parse(offered);
  if (!manifest_version) return fail("the release manifest's version: " + manifest_version.error());
  std::optional<config::SemanticVersion> signed_version;
  // A foreign prefix and an unreadable version both leave `signed_version` empty, and so give the
  // same error.
  if (trusted_comment.starts_with(kCommentPrefix))
    if (auto named = config::SemanticVersion::parse(trusted_comment.substr(kCommentPrefix.size())))
      signed_version = std::move(named).value();
  if (!signed_version)
    return fail("The signature's trusted comment names no version: the release manifest offers " + offered +
                ", whose signature reads \"" + release_trusted_comment(manifest_version.value()) + "\"");
  if (config::compare(*signed_version, manifest_version.value()) != 0)
    return fail("The signature is of version " + signed_version->text() + ", not of the " + offered +
                " that the release manifest offers");
  // The two versions compare equal by now, so this tests the signed one too. An equal running
  // version is refused as well, not only a newer one.
  if (config::compare(manifest_version.value(), running) <= 0)
    return fail("The signed release " + offered + " is not newer than the running " + running.text());
  return {};
}

// Only whole multiples are shortened, so no limit is rounded in a message: 67108864 gives "64
// MiB", 1572864 gives "1572864 bytes".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string duration_text(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  // The largest unit that divides evenly wins: 120000 gives "2 minutes", 90000 gives "90 seconds"
  // and 1500 gives "1500 ms".
  if (count % 60000 == 0) return std::to_string(count / 60000) + (count == 60000 ? " minute" : " minutes");
  if (count % 1000 == 0) return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
  return std::to_string(count) + " ms";
}

// The order counts, since `read_release_manifest` takes the first key that the manifest has.
std::vector<std::string> platform_keys_for(std::string_view os, std::string_view arch) {
  const std::string plain = std::string(os) + "-" + std::string(arch);
  // Windows releases are NSIS installers; the plain key is the older name of the same entry.
  if (os == "windows") return {plain + "-nsis", plain};
  return {plain};
}

std::vector<std::string> platform_keys_of_this_build() {
#if defined(__x86_64__)
  return platform_keys_for("linux", "x86_64");
#elif defined(__aarch64__)
  return platform_keys_for("linux", "aarch64");
#else
  // Other processors still get a key, so a manifest with `platforms` but no "linux-unknown" is
  // reported as having no entry.
  return platform_keys_for("linux", "unknown");
#endif
}

Result<std::optional<UpdateRecord>> read_release_manifest(const json& manifest, const UpdaterOptions& options) {
  if (!manifest.is_object()) return fail("the release manifest is not a JSON object");
  const auto version_member = manifest.find("version");
  if (version_member == manifest.end() || !version_member->is_string())
    return fail("the release manifest has no `version` text");
  auto version = config::SemanticVersion::parse(version_member->get<std::string>());
  if (!version) return fail("the release manifest's version: " + version.error());
  json body = nullptr, date = nullptr;
  // A missing member and an explicit null both leave the record's field null; any other type than
  // text fails the whole manifest.
  if (auto notes = manifest.find("notes"); notes != manifest.end() && !notes->is_null()) {
    if (!notes->is_string()) return fail("the release manifest's `notes` is not a text");
    body = *notes;
  }
  if (auto published = manifest.find("pub_date"); published != manifest.end() && !published->is_null()) {
    if (!published->is_string()) return fail("the release manifest's `pub_date` is not a text");
    date = *published;
  }

  // The entry comes before the version comparison: a manifest without one for this build is a
  // fault of the release, worth reporting even when it offers nothing newer.
  std::optional<ReleaseEntry> entry;
  // Once `platforms` is present, a top-level `url` is not used as a fallback.
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return fail("the release manifest's `platforms` is not an object");
    for (const auto& key : options.platform_keys) {
      auto found = platforms->find(key);
      if (found == platforms->end()) continue;
      // The first key found settles it: a malformed entry is an error, and later keys are not
      // tried in its place.
      auto read = entry_of(*found, "entry `" + key + "`");
      if (!read) return Error{read.error()};
      entry = std::move(read).value();
      break;
    }
    if (!entry)
      return fail("the release manifest has no entry for this platform (" + join(options.platform_keys) + ")");
  } else {
    auto read = entry_of(manifest, "top level");
    if (!read) return Error{read.error()};
    entry = std::move(read).value();
  }

  // An empty optional is a success meaning "nothing newer": a manifest of 0.3.0 read by a running
  // 0.3.0 ends here.
  if (config::compare(version.value(), options.current_version) <= 0) return std::optional<UpdateRecord>{};
  // Set before the entry is moved into the record. `ReleaseInstall::prepare` passes this text on
  // as the offered version.
  entry->version = version.value().text();
  return std::optional<UpdateRecord>{
      UpdateRecord{version.value().text(), options.current_version.text(), date, body, manifest, std::move(*entry)}};
}

}  // namespace qev::update
