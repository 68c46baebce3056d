// The updater service ("plugin:updater|…"): the settings page's check, download and install.
//
//   check                  -> null, or {rid, currentVersion, version, date, body, rawJson}
//   download_and_install   {rid, channel}: answers null once the download has started; the
//                          download's notices then reach the calling page as the event `channel`:
//                          {event: "Started", data: {contentLength}}, {event: "Progress", data:
//                          {chunkLength}}, {event: "Finished"}, and {event: "Failed", data:
//                          {message}} when any step fails. A verified release is installed and the
//                          program ends with exit code 0.
//
// The notices and the outcome travel on one path, the page's event delivery, so the page sees
// them in the order they happened. Network work runs on a worker thread per call; answers and
// notices are handed to the main loop.

#include "update/updater_service.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform_api/off_main_thread.hpp"

namespace qev::update {

using nlohmann::json;
using platform::App;
using platform::AppHandle;
using platform::OffMainThread;
using platform::PluginCall;
using platform::PluginService;
using platform::Responder;
using platform::start_thread;

namespace {

using CheckWork = OffMainThread<Result<std::optional<UpdateRecord>>>;

struct UpdaterState {
  ReleaseTransfer transfer;
  std::optional<UpdaterOptions> options;
  std::map<std::int64_t, UpdateRecord> pending;  // by handle, for download_and_install
  std::int64_t next_rid = 1;
  std::shared_ptr<CheckWork> checks = std::make_shared<CheckWork>();
};

Result<UpdaterOptions> configured_options(const App& app) {
  const auto& context = app.context();
  const auto& plugins = context.config.plugins;
  if (!plugins.contains("updater")) return fail("Updater does not have any endpoints set.");
  auto settings = config::read_updater_settings(plugins["updater"]);
  if (!settings) return Error{settings.error()};
  UpdaterOptions options;
  options.endpoints = settings.value().endpoints;
  options.pubkey = settings.value().pubkey;
  options.current_version = context.package.version;
  options.user_agent = "qev-dovuzova-updater/" + context.package.version.text();
  std::error_code error;
  options.executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot find the running executable: " + error.message());
  return options;
}

json record_json(std::int64_t rid, const UpdateRecord& record) {
  return {{"rid", rid},
          {"currentVersion", record.current_version},
          {"version", record.version},
          {"date", record.date},
          {"body", record.body},
          {"rawJson", record.raw_json}};
}

json notice_json(const DownloadNotice& notice) {
  switch (notice.kind) {
    case DownloadNotice::Kind::started:
      return {{"event", "Started"},
              {"data", {{"contentLength", notice.content_length ? json(*notice.content_length) : json(nullptr)}}}};
    case DownloadNotice::Kind::progress:
      return {{"event", "Progress"}, {"data", {{"chunkLength", notice.chunk_length}}}};
    case DownloadNotice::Kind::finished:
      break;
  }
  return {{"event", "Finished"}};
}

// On the main loop; a window closed meanwhile simply misses it.
void send_to_page(const AppHandle& app, const std::string& label, const std::string& channel, json message) {
  (void)app->post([app, label, channel, message = std::move(message)] { app->emit_to(label, channel, message); });
}

void check(const std::shared_ptr<UpdaterState>& state, PluginCall& call, const UpdaterOptions& options) {
  // The waiting answer holds no share of the state, which ends on the main thread with the shell.
  std::weak_ptr<UpdaterState> weak = state;
  auto responder = std::make_shared<Responder>(std::move(call.responder));
  CheckWork::run(
      state->checks, call.app, [check = state->transfer.check_for_update, options] { return check(options); },
      [weak, responder](Result<std::optional<UpdateRecord>> result) {
        auto owner = weak.lock();
        if (!owner) return;
        if (!result) return responder->reject(result.error());
        if (!result.value()) return responder->resolve(nullptr);
        const std::int64_t rid = owner->next_rid++;
        const json answer = record_json(rid, *result.value());
        owner->pending.emplace(rid, std::move(*result.value()));
        responder->resolve(answer);
      });
}

void download(const std::shared_ptr<UpdaterState>& state, PluginCall& call, const UpdaterOptions& options) {
  const json& args = call.args;
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer())
    return call.responder.reject("download_and_install needs the number `rid` of a checked update");
  if (!args.contains("channel") || !args["channel"].is_string())
    return call.responder.reject("download_and_install needs the text `channel` for its notices");
  const auto found = state->pending.find(args["rid"].get<std::int64_t>());
  if (found == state->pending.end()) return call.responder.reject("no checked update has this handle");
  if (!call.window) return call.responder.reject("download_and_install needs a calling window");

  const ReleaseEntry entry = found->second.entry;
  const std::string label = call.window->label();
  const std::string channel = args["channel"].get<std::string>();
  auto install = state->transfer.download_and_install;
  auto started = start_thread([app = call.app, install, entry, label, channel, options] {
    // A progress notice still waiting for the main loop takes the next chunks' bytes instead of
    // a new notice queuing behind it: a download faster than the page draws would otherwise pile
    // up one notice per chunk, and memory with them, for as long as the body lasts.
    struct WaitingProgress {
      std::mutex mutex;
      std::optional<std::size_t> bytes;
    };
    auto waiting = std::make_shared<WaitingProgress>();
    auto done = install(options, entry, [&](const DownloadNotice& notice) {
      if (notice.kind != DownloadNotice::Kind::progress) return send_to_page(app, label, channel, notice_json(notice));
      {
        std::lock_guard lock(waiting->mutex);
        if (waiting->bytes) {
          *waiting->bytes += notice.chunk_length;
          return;
        }
        waiting->bytes = notice.chunk_length;
      }
      (void)app->post([app, label, channel, waiting] {
        DownloadNotice merged{DownloadNotice::Kind::progress, std::nullopt, 0};
        {
          std::lock_guard lock(waiting->mutex);
          merged.chunk_length = waiting->bytes.value_or(0);
          waiting->bytes.reset();
        }
        app->emit_to(label, channel, notice_json(merged));
      });
    });
    if (!done) return send_to_page(app, label, channel, {{"event", "Failed"}, {"data", {{"message", done.error()}}}});
    // The new executable is in place; the program ends as an installer would end it.
    app->request_exit(0);
  });
  if (!started) return call.responder.reject(started.error());
  call.responder.resolve(nullptr);
}

}  // namespace

PluginService updater_service(ReleaseTransfer transfer) {
  auto state = std::make_shared<UpdaterState>();
  state->transfer = std::move(transfer);
  return {"updater", [state](PluginCall& call) {
#ifdef QEV_TEST_CONTROL
            // Reached only from the test control channel (no page is granted this command):
            // points the updater at a test server, its certificate authority, a test key and a
            // copy of the executable.
            if (call.command == "test_configure") {
              auto options = configured_options(*call.app);
              if (!options) return call.responder.reject(options.error());
              const json& args = call.args;
              options.value().endpoints = args.value("endpoints", std::vector<std::string>{});
              options.value().pubkey = args.value("pubkey", std::string());
              options.value().ca_file = args.value("caFile", std::string());
              options.value().executable = args.value("executable", std::string());
              if (const auto limit = args.find("maxReleaseBytes"); limit != args.end() && limit->is_number_unsigned())
                options.value().max_release_bytes = limit->get<std::uint64_t>();
              state->options = std::move(options).value();
              return call.responder.resolve(nullptr);
            }
#endif
            if (call.command != "check" && call.command != "download_and_install")
              return call.responder.reject("plugin:updater|" + call.command + " is not available in this program");
            if (!state->options) {
              auto options = configured_options(*call.app);
              if (!options) return call.responder.reject(options.error());
              state->options = std::move(options).value();
            }
            if (call.command == "check") return check(state, call, *state->options);
            download(state, call, *state->options);
          }};
}

}  // namespace qev::update
