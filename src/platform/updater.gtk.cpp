#include "platform/updater.hpp"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "config/bounded_json.hpp"
#include "platform/minisign.hpp"

namespace qev::platform {

using nlohmann::json;

namespace {

template <class T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct BytesDeleter {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

std::string take_error(GError*& error, std::string_view fallback) {
  std::string text = error ? error->message : std::string(fallback);
  g_clear_error(&error);
  return text;
}

Result<GPtr<SoupSession>> open_session(const UpdaterOptions& options) {
  GPtr<SoupSession> session(soup_session_new_with_options("timeout", options.timeout_seconds, "user-agent",
                                                          options.user_agent.c_str(), nullptr));
  // Certificates and host names are checked by GLib's TLS: a request to a server that does not
  // prove it is the named host fails, since nothing here accepts a bad certificate.
  if (!options.ca_file.empty()) {
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(options.ca_file.c_str(), &error);
    if (!database) return fail(take_error(error, "cannot read the trusted certificates"));
    soup_session_set_tls_database(session.get(), database);
    g_object_unref(database);
  }
  return session;
}

Result<GPtr<SoupMessage>> get_request(const std::string& url, const char* accept) {
  GPtr<SoupMessage> message(soup_message_new("GET", url.c_str()));
  if (!message) return fail("Invalid URL: " + url);
  soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept", accept);
  return message;
}

std::string status_text(SoupMessage* message) {
  const guint status = soup_message_get_status(message);
  const char* reason = soup_message_get_reason_phrase(message);
  if (!reason || !*reason) reason = soup_status_get_phrase(status);
  return std::to_string(status) + (reason && *reason ? std::string(" ") + reason : std::string());
}

bool is_success(guint status) { return status >= 200 && status < 300; }

Result<ReleaseEntry> entry_of(const json& value, std::string_view where) {
  if (!value.is_object()) return fail("the release manifest's " + std::string(where) + " is not an object");
  const auto url = value.find("url");
  const auto signature = value.find("signature");
  if (url == value.end() || !url->is_string() || signature == value.end() || !signature->is_string())
    return fail("the release manifest's " + std::string(where) + " needs the texts `url` and `signature`");
  return ReleaseEntry{url->get<std::string>(), signature->get<std::string>()};
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

}  // namespace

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
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return fail("the release manifest's `platforms` is not an object");
    for (const auto& key : options.platform_keys) {
      auto found = platforms->find(key);
      if (found == platforms->end()) continue;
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

  if (config::compare(version.value(), options.current_version) <= 0) return std::optional<UpdateRecord>{};
  return std::optional<UpdateRecord>{
      UpdateRecord{version.value().text(), options.current_version.text(), date, body, manifest, std::move(*entry)}};
}

Result<std::optional<UpdateRecord>> check_for_update(const UpdaterOptions& options) {
  if (options.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  auto session = open_session(options);
  if (!session) return Error{session.error()};
  std::optional<std::string> last_error;
  for (const auto& endpoint : options.endpoints) {
    auto message = get_request(endpoint, "application/json");
    if (!message) {
      last_error = message.error();
      continue;
    }
    GError* error = nullptr;
    std::unique_ptr<GBytes, BytesDeleter> body(
        soup_session_send_and_read(session.value().get(), message.value().get(), nullptr, &error));
    if (!body) {
      last_error = take_error(error, "the request failed");
      continue;
    }
    const guint status = soup_message_get_status(message.value().get());
    if (status == SOUP_STATUS_NO_CONTENT) return std::optional<UpdateRecord>{};
    if (!is_success(status)) continue;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
    auto manifest = config::parse_json_bounded(std::string_view(data ? data : "", size));
    if (!manifest) {
      last_error = "the release manifest from " + endpoint + " is not JSON: " + manifest.error();
      continue;
    }
    return read_release_manifest(manifest.value(), options);
  }
  return fail(last_error.value_or("Could not fetch a valid release JSON from the remote"));
}

Result<std::vector<std::uint8_t>> download_release(const UpdaterOptions& options, const ReleaseEntry& entry,
                                                   const NoticeSink& notify) {
  auto session = open_session(options);
  if (!session) return Error{session.error()};
  auto message = get_request(entry.url, "application/octet-stream");
  if (!message) return Error{message.error()};
  GError* error = nullptr;
  GPtr<GInputStream> stream(soup_session_send(session.value().get(), message.value().get(), nullptr, &error));
  if (!stream) return fail(take_error(error, "the download failed"));
  if (!is_success(soup_message_get_status(message.value().get())))
    return fail("Download request failed with status: " + status_text(message.value().get()));

  SoupMessageHeaders* headers = soup_message_get_response_headers(message.value().get());
  std::optional<std::uint64_t> announced;
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
    announced = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));

  std::vector<std::uint8_t> release;
  std::vector<std::uint8_t> chunk(64 * 1024);
  for (;;) {
    const gssize read = g_input_stream_read(stream.get(), chunk.data(), chunk.size(), nullptr, &error);
    if (read < 0) return fail(take_error(error, "the download broke off"));
    if (read == 0) break;
    if (release.empty()) notify({DownloadNotice::Kind::started, announced, 0});
    release.insert(release.end(), chunk.begin(), chunk.begin() + read);
    notify({DownloadNotice::Kind::progress, std::nullopt, static_cast<std::size_t>(read)});
  }
  if (!g_input_stream_close(stream.get(), nullptr, &error)) return fail(take_error(error, "the download broke off"));
  notify({DownloadNotice::Kind::finished, std::nullopt, 0});
  return release;
}

Status install_release(const std::filesystem::path& executable, std::span<const std::uint8_t> release) {
  // The release of this build is the program's one executable; anything else would leave the
  // program unable to start.
  static constexpr std::uint8_t kElfMagic[] = {0x7f, 'E', 'L', 'F'};
  if (release.size() < sizeof kElfMagic || !std::equal(std::begin(kElfMagic), std::end(kElfMagic), release.begin()))
    return fail("the release is not a Linux executable");

  const std::filesystem::path folder = executable.parent_path();
  std::string temporary = (folder / ("." + executable.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    const int cause = errno;
    if (cause == EACCES || cause == EPERM || cause == EROFS)
      return fail("Không ghi được vào " + folder.string() +
                  ", nơi chương trình được cài; hãy cập nhật qua trình quản lý gói của hệ thống.");
    return fail("cannot write beside " + executable.string() + ": " + std::strerror(cause));
  }
  auto abandon = [&](const std::string& step) {
    const int cause = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail("cannot " + step + " " + temporary + ": " + std::strerror(cause));
  };
  for (std::size_t written = 0; written < release.size();) {
    const ssize_t step = ::write(fd, release.data() + written, release.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) return abandon("write");
    written += static_cast<std::size_t>(step);
  }
  struct stat current {};
  const mode_t mode = ::stat(executable.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
  if (::fchmod(fd, mode) != 0) return abandon("set the mode of");
  // On disk before it takes the old name, so a crash leaves either the old program or the new one.
  if (::fsync(fd) != 0) return abandon("flush");
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    return fail("cannot write " + temporary + ": " + std::strerror(errno));
  }
  if (::rename(temporary.c_str(), executable.c_str()) != 0) {
    const int cause = errno;
    ::unlink(temporary.c_str());
    return fail("cannot replace " + executable.string() + ": " + std::strerror(cause));
  }
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Status download_and_install(const UpdaterOptions& options, const ReleaseEntry& entry, const NoticeSink& notify) {
  // The key is read first: a build with a broken key downloads nothing.
  auto key = parse_minisign_public_key(options.pubkey);
  if (!key) return Error{key.error()};
  auto release = download_release(options, entry, notify);
  if (!release) return Error{release.error()};
  if (auto verified = verify_minisign(key.value(), entry.signature, release.value()); !verified) return verified;
  return install_release(options.executable, release.value());
}

}  // namespace qev::platform
