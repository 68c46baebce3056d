/*
 * Assembles the application and runs it to its exit code. The entry function registers the
 * platform services, a setup step and the command handler on one builder, then builds the context
 * on a separate thread and passes it to the builder's run. A failure of either step is printed to
 * stderr and ends in the fatal exit code; otherwise the shell's own code is returned. The setup
 * step and the command handler share one record of settings writes, which their captured pointers
 * keep alive.
 */
#include "program/run.hpp"

#include <pthread.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "config/generated_context.hpp"
#include "notes/note_changes.hpp"
#include "platform/services.hpp"
#include "platform/shell.hpp"
#include "platform/updater.hpp"
#include "settings/settings_watch.hpp"
#include "shell/dispatcher.hpp"
#include "store/store_service.hpp"

namespace qev::program {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Builds the generated context on a thread with an 8 MiB stack and waits for it.
Result<config::GeneratedContext> build_context_on_own_thread() {
  // Lives on the caller's stack and is lent to the thread by address, so this function must not
  // return before the join. `result` stays empty until the thread fills it.
  struct Job {
    std::optional<config::AssetProvider> provider;
    std::optional<Result<config::GeneratedContext>> result;
  } job{config::embedded_asset_provider(), std::nullopt};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* work = static_cast<Job*>(data);
        // Linux allows 15 characters and a terminator here; a longer name is refused and not set.
        // This one has 12.
        pthread_setname_np(pthread_self(), "make-context");
        work->result.emplace(config::build_generated_context(std::move(*work->provider)));
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error number instead of setting errno, so that value goes to
  // strerror. No thread exists to join in this case.
  if (started != 0) return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(started));
  pthread_join(thread, nullptr);
  // An empty result gives the bare message; a failed one appends its own error after a colon.
  if (!job.result || !job.result->ok())
    return fail("failed to create the generated context" + (job.result ? ": " + job.result->error() : std::string()));
  return std::move(*job.result).value();
}

}  // namespace

void on_second_instance(const platform::AppHandle& app, const std::vector<std::string>& /*args*/,
                        const std::string& /*cwd*/) {
  platform::Window* main = app->find_window("main");
  // With `main` closed, the later start has no visible effect here: no window is built.
  if (!main) return;
  (void)main->show();
  (void)main->focus();
}

int process_entry(int argc, char** argv) {
  // Shared by the settings commands, which note their writes, and the look at the file, which skips them.
  auto own_settings_writes = std::make_shared<settings::OwnWrites>();
  platform::ShellBuilder builder;
  builder.on_second_instance(on_second_instance)
      .register_service(platform::autostart_service())
      .register_service(platform::opener_service())
      .register_service(store::store_service(notes::store_rules()))
      .register_service(platform::notification_service())
      .register_service(update::updater_service(platform::release_transfer()))
      .register_service(platform::process_service())
      .register_service(platform::dialog_service())
      .register_service(platform::fs_service())
      .setup([own_settings_writes](const platform::AppHandle& app) {
        // Without the look the windows still work; they only miss another program's edits.
        if (auto watched = settings::watch_settings_file(app, own_settings_writes); !watched)
          std::cerr << "[QEV] settings.json will not be watched: " << watched.error() << '\n';
        return Status{};
      })
      .command_handler([own_settings_writes](platform::CommandCall call) {
        // The call is moved because its responder cannot be copied; the returned bool tells the
        // shell whether the call was taken.
        return shell::dispatch_command(std::move(call), *own_settings_writes);
      });

  auto context = build_context_on_own_thread();
  if (!context) {
    std::cerr << context.error() << '\n';
    return kFatalExitCode;
  }
  auto ran = builder.run(std::move(context).value(), argc, argv);
  if (!ran) {
    std::cerr << "error while running the application: " << ran.error() << '\n';
    return kFatalExitCode;
  }
  return ran.value();
}

}  // namespace qev::program
