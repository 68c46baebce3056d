/*
 * Asks release endpoints for an update manifest and downloads a chosen release over HTTPS,
 * offering both as the pair of functions in a ReleaseTransfer. Each run builds one Transfer, a
 * session with a running Deadline, and fetches through get_over_https, which follows redirects
 * itself. The bodies are then read in pieces of at most 64 KiB. The deadline's cancellable goes
 * into each blocking network call, and expired() is asked before a network error is reported, so
 * running out of time is told as that and not as a cancelled request. A check gathers the manifest
 * in memory and turns to the next endpoint on failure, while a download feeds a ReleaseInstall and
 * ends at its first failure.
 */
#include "platform/updater.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/bounded_json.hpp"
#include "platform/gtk.hpp"
#include "platform_api/off_main_thread.hpp"
#include "update/release_install.hpp"

namespace qev::platform {

using nlohmann::json;
using update::DownloadNotice;
using update::duration_text;
using update::NoticeSink;
using update::read_release_manifest;
using update::ReleaseEntry;
using update::size_text;
using update::UpdateRecord;
using update::UpdaterOptions;

namespace {

Result<GObjectPtr<SoupSession>> open_session(const UpdaterOptions& options) {
  GObjectPtr<SoupSession> session(soup_session_new_with_options("timeout", options.timeout_seconds, "user-agent",
                                                                options.user_agent.c_str(), nullptr));
  // Certificates and host names are checked by GLib's TLS: a request to a server that does not
  // prove it is the named host fails, since nothing here accepts a bad certificate.
  if (!options.ca_file.empty()) {
    GErrorSlot error;
    auto database = adopt(g_tls_file_database_new(options.ca_file.c_str(), error.out()));
    // An unreadable certificate file ends the transfer here; the session never falls back to the
    // system's certificates when a file was asked for.
    if (!database) return fail(error.text("cannot read the trusted certificates"));
    soup_session_set_tls_database(session.get(), database.get());
  }
  return session;
}

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Cancels the transfer once its time is up, whatever call it is blocked in: the session's own
// time-out covers one read, and a server that trickles a byte at a time never trips it.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), timer_([this, limit](std::stop_token stop) {
          std::unique_lock lock(mutex_);
          // The predicate is always false, so a spurious wake-up goes back to waiting: only a stop
          // request or the end of the limit gets past this line.
          wake_.wait_for(lock, stop, limit, [] { return false; });
          // A stop request means the Deadline is being destroyed, with its transfer over, so
          // nothing is cancelled.
          if (stop.stop_requested()) return;
          // Set before the cancel: a call that the cancel wakes must already find expired() true,
          // or its caller would report a plain request error.
          expired_ = true;
          g_cancellable_cancel(cancellable_.get());
        }) {}

  // A timer thread that cannot be started fails the transfer rather than the program.
  static Result<std::unique_ptr<Deadline>> start(std::chrono::milliseconds limit) {
    try {
      // Kept on the heap because the timer thread holds this object's address: the unique_ptr can
      // move into a Transfer while the Deadline stays where it is.
      return std::make_unique<Deadline>(limit);
    } catch (const std::system_error& error) {
      return spawn_failure(error);
    }
  }

  GCancellable* cancellable() const { return cancellable_.get(); }
  bool expired() const { return expired_; }

 private:
  GObjectPtr<GCancellable> cancellable_;
  // Written by the timer thread and read by the thread doing the transfer, hence atomic.
  std::atomic<bool> expired_{false};
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread timer_;  // last: stopped and joined before the members it uses end
};

constexpr auto kHttpUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// The statuses whose Location is followed. Others, such as 304, go back to the caller, whose
// success check turns them down.
bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The message is kept beside the body for its status and headers. The body is still an unread
// stream, so reading it can block or fail.
struct Answer {
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> body;
};

// GET `url`, following redirects here rather than in the session, so that no leg of the transfer
// can leave https: the session's certificate and host-name checks hold only for https.
Result<Answer> get_over_https(SoupSession* session, const std::string& url, const char* accept,
                              GCancellable* cancellable) {
  constexpr int kMaxRedirects = 10;
  std::string address = url;
  for (int hop = 0;; ++hop) {
    GErrorSlot error;
    UriPtr uri(g_uri_parse(address.c_str(), kHttpUriFlags, error.out()));
    if (!uri) return fail("Invalid URL: " + address);
    // Runs on each hop before its request is sent, so a redirect to plain http is refused without
    // contacting that address. The comparison ignores case, as URI schemes do.
    if (g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "https") != 0)
      return fail(hop == 0 ? "Refused " + address + ": updates are fetched only over https"
                           : "Refused a redirect to " + address + ": updates are fetched only over https");
    GObjectPtr<SoupMessage> message(soup_message_new_from_uri("GET", uri.get()));
    if (!message) return fail("Invalid URL: " + address);
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept", accept);
    // Returns once the headers are in. A null body means the request itself failed or was
    // cancelled; an HTTP error such as 404 still comes back with a body and is judged by the
    // caller.
    GObjectPtr<GInputStream> body(soup_session_send(session, message.get(), cancellable, error.out()));
    if (!body) return fail(error.text("the request failed"));
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message.get()), "Location");
    if (!is_redirect(soup_message_get_status(message.get())) || !location)
      return Answer{std::move(message), std::move(body)};
    // Hop 0 is the first request, so ten redirects are followed, and an eleventh answer that
    // redirects again ends in this error.
    if (hop == kMaxRedirects) return fail("Too many redirects from " + url);
    UriPtr next(g_uri_parse_relative(uri.get(), location, kHttpUriFlags, error.out()));
    if (!next) return fail("Refused a redirect to an invalid address: " + std::string(location));
    char* text = g_uri_to_string(next.get());
    address = text;
    g_free(text);
    g_input_stream_close(body.get(), cancellable, nullptr);
  }
}

// The size the server announced for its answer, when it announced one.
std::optional<std::uint64_t> announced_size(SoupMessage* message) {
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  // A chunked answer, for one, announces no length. Callers then rely on counting the bytes as
  // they arrive.
  if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return std::nullopt;
  return static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
}

std::string status_text(SoupMessage* message) {
  const guint status = soup_message_get_status(message);
  const char* reason = soup_message_get_reason_phrase(message);
  // HTTP/2 answers carry no reason phrase, so the standard one for the code stands in, giving for
  // example "404 Not Found".
  if (!reason || !*reason) reason = soup_status_get_phrase(status);
  return std::to_string(status) + (reason && *reason ? std::string(" ") + reason : std::string());
}

bool is_success(guint status) { return status >= 200 && status < 300; }

// One check or one download: its session and the deadline of the whole of it.
struct Transfer {
  GObjectPtr<SoupSession> session;
  std::unique_ptr<Deadline> deadline;
  std::string what;  // "The update check", "The download"
  std::chrono::milliseconds limit;

  GCancellable* cancellable() const { return deadline->cancellable(); }
  bool expired() const { return deadline->expired(); }
  Error out_of_time() const { return fail(what + " did not finish within " + duration_text(limit)); }
  Result<Answer> get(const std::string& url, const char* accept) const {
    return get_over_https(session.get(), url, accept, cancellable());
  }
};

Result<Transfer> begin_transfer(const UpdaterOptions& options, std::string what) {
  auto session = open_session(options);
  if (!session) return Error{session.error()};
  // The clock starts here and is not restarted: all endpoints of one check, with their redirects
  // and body reads, share this single limit.
  auto timer = Deadline::start(options.deadline);
  if (!timer) return Error{timer.error()};
  return Transfer{std::move(session).value(), std::move(timer).value(), std::move(what), options.deadline};
}

Result<std::optional<UpdateRecord>> check_for_update(const UpdaterOptions& options) {
  if (options.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  auto begun = begin_transfer(options, "The update check");
  if (!begun) return Error{begun.error()};
  const Transfer& transfer = begun.value();
  std::optional<std::string> last_error;
  // Every endpoint is asked in turn until one answers with a manifest this build can use.
  for (const auto& endpoint : options.endpoints) {
    auto answer = transfer.get(endpoint, "application/json");
    if (transfer.expired()) return transfer.out_of_time();
    if (!answer) {
      last_error = answer.error();
      continue;
    }
    SoupMessage* message = answer.value().message.get();
    const guint status = soup_message_get_status(message);
    // 204 is the server's answer that there is no update: the check succeeds with an empty record
    // and asks no further endpoint.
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
      GErrorSlot error;
      const gssize read = g_input_stream_read(answer.value().body.get(), chunk.data(), chunk.size(),
                                              transfer.cancellable(), error.out());
      if (read < 0) {
        broken = error.text("the manifest broke off");
        break;
      }
      if (read == 0) break;
      // The text never exceeds the limit, so the subtraction cannot wrap. With a limit of 100 and
      // 90 bytes held, a read of 10 is taken and one of 11 is refused.
      if (static_cast<std::uint64_t>(read) > options.max_manifest_bytes - text.size()) {
        broken = too_large;
        break;
      }
      text.append(chunk.data(), static_cast<std::size_t>(read));
    }
    // Asked before `broken` is looked at, since a read cancelled by the deadline also sets it, and
    // trying another endpoint with no time left would be pointless.
    if (transfer.expired()) return transfer.out_of_time();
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
  // Reports the last recorded error. The general message serves when none was recorded, as when
  // every endpoint answered 404.
  return fail(last_error.value_or("Could not fetch a valid release JSON from the remote"));
}

Status download_and_install(const UpdaterOptions& options, const ReleaseEntry& entry, const NoticeSink& notify) {
  auto prepared = update::ReleaseInstall::prepare(options, entry);
  if (!prepared) return Error{prepared.error()};
  update::ReleaseInstall& install = prepared.value();
  auto begun = begin_transfer(options, "The download");
  if (!begun) return Error{begun.error()};
  const Transfer& transfer = begun.value();

  auto answer = transfer.get(entry.url, "application/octet-stream");
  if (transfer.expired()) return transfer.out_of_time();
  if (!answer) return Error{answer.error()};
  SoupMessage* message = answer.value().message.get();
  if (!is_success(soup_message_get_status(message)))
    return fail("Download request failed with status: " + status_text(message));

  const auto announced = announced_size(message);
  // Refuses an oversized release before any of its body is read, when the server announced a size.
  if (announced && *announced > install.limit()) return install.too_large();
  // Comes after the status and size checks, so that a refused answer opens nothing.
  if (auto opened = install.open(); !opened) return opened;

  std::vector<std::uint8_t> chunk(64 * 1024);
  GErrorSlot error;
  for (;;) {
    const gssize read =
        g_input_stream_read(answer.value().body.get(), chunk.data(), chunk.size(), transfer.cancellable(), error.out());
    if (transfer.expired()) return transfer.out_of_time();
    if (read < 0) return fail(error.text("the download broke off"));
    if (read == 0) break;
    const std::span<const std::uint8_t> piece(chunk.data(), static_cast<std::size_t>(read));
    // Checked for each piece before it is added, because the announced size may be absent or
    // wrong.
    if (!install.fits(piece.size())) return install.too_large();
    // Waits for the first piece, and carries the announced total, or none if the server gave no
    // length.
    if (install.received() == 0) notify({DownloadNotice::Kind::started, announced, 0});
    if (auto written = install.add(piece); !written) return written;
    // Carries the size of this piece alone; a listener that wants the total so far must add the
    // pieces up.
    notify({DownloadNotice::Kind::progress, std::nullopt, piece.size()});
  }
  if (!g_input_stream_close(answer.value().body.get(), transfer.cancellable(), error.out()))
    return transfer.expired() ? transfer.out_of_time() : fail(error.text("the download broke off"));
  // Tells that all bytes have arrived. The install's finish() runs afterwards and can still fail,
  // so this notice does not mean success.
  notify({DownloadNotice::Kind::finished, std::nullopt, 0});
  return install.finish();
}

}  // namespace

// The check comes first and the download second, in the order of the struct's members. Both block
// the calling thread until they are done.
update::ReleaseTransfer release_transfer() { return {check_for_update, download_and_install}; }

}  // namespace qev::platform
