#include "platform/updater.hpp"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/bounded_json.hpp"
#include "update/minisign.hpp"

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

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string duration_text(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  if (count % 60000 == 0) return std::to_string(count / 60000) + (count == 60000 ? " minute" : " minutes");
  if (count % 1000 == 0) return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
  return std::to_string(count) + " ms";
}

// Cancels the transfer once its time is up, whatever call it is blocked in: the session's own
// time-out covers one read, and a server that trickles a byte at a time never trips it.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), timer_([this, limit](std::stop_token stop) {
          std::unique_lock lock(mutex_);
          wake_.wait_for(lock, stop, limit, [] { return false; });
          if (stop.stop_requested()) return;
          expired_ = true;
          g_cancellable_cancel(cancellable_.get());
        }) {}

  // A timer thread that cannot be started fails the transfer rather than the program.
  static Result<std::unique_ptr<Deadline>> start(std::chrono::milliseconds limit) {
    try {
      return std::make_unique<Deadline>(limit);
    } catch (const std::system_error& error) {
      return fail(std::string("failed to spawn thread: ") + error.what());
    }
  }

  GCancellable* cancellable() const { return cancellable_.get(); }
  bool expired() const { return expired_; }

 private:
  GPtr<GCancellable> cancellable_;
  std::atomic<bool> expired_{false};
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread timer_;  // last: stopped and joined before the members it uses end
};

constexpr auto kHttpUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Answer {
  GPtr<SoupMessage> message;
  GPtr<GInputStream> body;
};

// GET `url`, following redirects here rather than in the session, so that no leg of the transfer
// can leave https: the session's certificate and host-name checks hold only for https.
Result<Answer> get_over_https(SoupSession* session, const std::string& url, const char* accept,
                              GCancellable* cancellable) {
  constexpr int kMaxRedirects = 10;
  std::string address = url;
  for (int hop = 0;; ++hop) {
    GError* error = nullptr;
    UriPtr uri(g_uri_parse(address.c_str(), kHttpUriFlags, &error));
    if (!uri) {
      g_clear_error(&error);
      return fail("Invalid URL: " + address);
    }
    if (g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "https") != 0)
      return fail(hop == 0 ? "Refused " + address + ": updates are fetched only over https"
                           : "Refused a redirect to " + address + ": updates are fetched only over https");
    GPtr<SoupMessage> message(soup_message_new_from_uri("GET", uri.get()));
    if (!message) return fail("Invalid URL: " + address);
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept", accept);
    GPtr<GInputStream> body(soup_session_send(session, message.get(), cancellable, &error));
    if (!body) return fail(take_error(error, "the request failed"));
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message.get()), "Location");
    if (!is_redirect(soup_message_get_status(message.get())) || !location)
      return Answer{std::move(message), std::move(body)};
    if (hop == kMaxRedirects) return fail("Too many redirects from " + url);
    UriPtr next(g_uri_parse_relative(uri.get(), location, kHttpUriFlags, &error));
    if (!next) {
      g_clear_error(&error);
      return fail("Refused a redirect to an invalid address: " + std::string(location));
    }
    char* text = g_uri_to_string(next.get());
    address = text;
    g_free(text);
    g_input_stream_close(body.get(), cancellable, nullptr);
  }
}

// The size the server announced for its answer, when it announced one.
std::optional<std::uint64_t> announced_size(SoupMessage* message) {
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return std::nullopt;
  return static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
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
  auto timer = Deadline::start(options.deadline);
  if (!timer) return Error{timer.error()};
  const Deadline& deadline = *timer.value();
  const auto out_of_time = [&] {
    return fail("The update check did not finish within " + duration_text(options.deadline));
  };
  std::optional<std::string> last_error;
  // Every endpoint is asked in turn until one answers with a manifest this build can use.
  for (const auto& endpoint : options.endpoints) {
    auto answer = get_over_https(session.value().get(), endpoint, "application/json", deadline.cancellable());
    if (deadline.expired()) return out_of_time();
    if (!answer) {
      last_error = answer.error();
      continue;
    }
    SoupMessage* message = answer.value().message.get();
    const guint status = soup_message_get_status(message);
    if (status == SOUP_STATUS_NO_CONTENT) return std::optional<UpdateRecord>{};
    if (!is_success(status)) continue;
    const std::string too_large =
        "The release manifest from " + endpoint + " is larger than " + size_text(options.max_manifest_bytes);
    if (auto announced = announced_size(message); announced && *announced > options.max_manifest_bytes) {
      last_error = too_large;
      continue;
    }
    std::string text;
    std::vector<char> chunk(64 * 1024);
    std::optional<std::string> broken;
    for (;;) {
      GError* error = nullptr;
      const gssize read =
          g_input_stream_read(answer.value().body.get(), chunk.data(), chunk.size(), deadline.cancellable(), &error);
      if (read < 0) {
        broken = take_error(error, "the manifest broke off");
        break;
      }
      if (read == 0) break;
      if (static_cast<std::uint64_t>(read) > options.max_manifest_bytes - text.size()) {
        broken = too_large;
        break;
      }
      text.append(chunk.data(), static_cast<std::size_t>(read));
    }
    if (deadline.expired()) return out_of_time();
    if (broken) {
      last_error = broken;
      continue;
    }
    auto manifest = base::parse_json_bounded(text);
    if (!manifest) {
      last_error = "the release manifest from " + endpoint + " is not JSON: " + manifest.error();
      continue;
    }
    auto record = read_release_manifest(manifest.value(), options);
    if (!record) {
      last_error = record.error();
      continue;
    }
    return record;
  }
  return fail(last_error.value_or("Could not fetch a valid release JSON from the remote"));
}

namespace {

// The release on its way in: a file under a fresh name beside the executable, created exclusively
// (so no other file or link of that name is followed or cut), and removed unless it is put in place.
class IncomingRelease {
 public:
  static Result<IncomingRelease> create(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    std::string path = (folder / ("." + executable.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
      const int cause = errno;
      if (cause == EACCES || cause == EPERM || cause == EROFS)
        return fail("Không ghi được vào " + folder.string() +
                    ", nơi chương trình được cài; hãy cập nhật qua trình quản lý gói của hệ thống.");
      return fail("cannot write beside " + executable.string() + ": " + std::strerror(cause));
    }
    return IncomingRelease(fd, std::move(path));
  }
  IncomingRelease(IncomingRelease&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}
  IncomingRelease& operator=(IncomingRelease&&) = delete;
  ~IncomingRelease() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  Status write(std::span<const std::uint8_t> bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
      const ssize_t step = ::write(fd_, bytes.data() + written, bytes.size() - written);
      if (step < 0 && errno == EINTR) continue;
      if (step <= 0) return failure("write");
      written += static_cast<std::size_t>(step);
    }
    return {};
  }

  // Takes the executable's mode and then its name; on disk before that, so a crash leaves either
  // the old program or the new one.
  Status replace(const std::filesystem::path& executable) {
    struct stat current {};
    const mode_t mode = ::stat(executable.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
    if (::fchmod(fd_, mode) != 0) return failure("set the mode of");
    if (::fsync(fd_) != 0) return failure("flush");
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0) return failure("write");
    if (::rename(path_.c_str(), executable.c_str()) != 0)
      return fail("cannot replace " + executable.string() + ": " + std::strerror(errno));
    path_.clear();
    if (const int dir = ::open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  }

 private:
  IncomingRelease(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Error failure(const std::string& step) const {
    return fail("cannot " + step + " " + path_ + ": " + std::strerror(errno));
  }

  int fd_ = -1;
  std::string path_;
};

}  // namespace

Status download_and_install(const UpdaterOptions& options, const ReleaseEntry& entry, const NoticeSink& notify) {
  // The key and the signature are read first: a build with a broken key, or a signature that is
  // malformed or made with another key, downloads nothing.
  auto key = parse_minisign_public_key(options.pubkey);
  if (!key) return Error{key.error()};
  MinisignVerifier verifier(key.value(), entry.signature);
  if (auto usable = verifier.ready(); !usable) return usable;
  auto session = open_session(options);
  if (!session) return Error{session.error()};
  auto timer = Deadline::start(options.deadline);
  if (!timer) return Error{timer.error()};
  const Deadline& deadline = *timer.value();
  const auto out_of_time = [&] {
    return fail("The download did not finish within " + duration_text(options.deadline));
  };

  auto answer = get_over_https(session.value().get(), entry.url, "application/octet-stream", deadline.cancellable());
  if (deadline.expired()) return out_of_time();
  if (!answer) return Error{answer.error()};
  SoupMessage* message = answer.value().message.get();
  if (!is_success(soup_message_get_status(message)))
    return fail("Download request failed with status: " + status_text(message));

  const std::uint64_t limit = verifier.keeps_the_file()
                                  ? std::min(options.max_release_bytes, options.max_legacy_signed_bytes)
                                  : options.max_release_bytes;
  const auto too_large = [&] {
    if (limit < options.max_release_bytes)
      return fail("The release is larger than " + size_text(limit) +
                  ", the most taken with a legacy minisign signature; sign it in the prehashed form (minisign's "
                  "default)");
    return fail("The release is larger than " + size_text(limit));
  };
  const auto announced = announced_size(message);
  if (announced && *announced > limit) return too_large();

  auto incoming = IncomingRelease::create(options.executable);
  if (!incoming) return Error{incoming.error()};

  std::array<std::uint8_t, 4> head{};
  std::uint64_t received = 0;
  std::vector<std::uint8_t> chunk(64 * 1024);
  GError* error = nullptr;
  for (;;) {
    const gssize read =
        g_input_stream_read(answer.value().body.get(), chunk.data(), chunk.size(), deadline.cancellable(), &error);
    if (deadline.expired()) {
      g_clear_error(&error);
      return out_of_time();
    }
    if (read < 0) return fail(take_error(error, "the download broke off"));
    if (read == 0) break;
    const std::span<const std::uint8_t> piece(chunk.data(), static_cast<std::size_t>(read));
    if (piece.size() > limit - received) return too_large();
    if (received < head.size())
      std::copy_n(piece.begin(), std::min<std::size_t>(head.size() - received, piece.size()), head.begin() + received);
    if (received == 0) notify({DownloadNotice::Kind::started, announced, 0});
    received += piece.size();
    verifier.add(piece);
    if (auto written = incoming.value().write(piece); !written) return written;
    notify({DownloadNotice::Kind::progress, std::nullopt, piece.size()});
  }
  if (!g_input_stream_close(answer.value().body.get(), deadline.cancellable(), &error))
    return deadline.expired() ? out_of_time() : fail(take_error(error, "the download broke off"));
  notify({DownloadNotice::Kind::finished, std::nullopt, 0});

  if (auto verified = verifier.finish(); !verified) return verified;
  // The release of this build is the program's one executable; anything else would leave the
  // program unable to start.
  static constexpr std::array<std::uint8_t, 4> kElfMagic{0x7f, 'E', 'L', 'F'};
  if (received < head.size() || head != kElfMagic) return fail("the release is not a Linux executable");
  return incoming.value().replace(options.executable);
}

}  // namespace qev::platform
