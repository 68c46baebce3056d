#pragma once

// Work that may wait (on the network, on a file system, on a delay) runs on a thread of its own,
// never on the main thread; what it finds goes back to the main loop through `App::post`. Nothing
// here names GTK, so app code starts its workers the same way.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform_api/app.hpp"

namespace qev::platform {

// What a caller is told when no thread can be started for its work: the work fails, not the program.
inline Error spawn_failure(const std::system_error& error) {
  return fail(std::string("failed to spawn thread: ") + error.what());
}

// Starts `body` on a detached thread.
inline Status start_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    return spawn_failure(error);
  }
  return {};
}

// Runs each piece of work on a thread of its own and hands its value to the step waiting for it on
// the main thread. The waiting steps live here and are touched, run and dropped only on the main
// thread, whatever they hold (a page's answer must not go from a worker): a worker holds no share
// of this, and a value that comes after it is gone is dropped. `Value` (a Result) takes an Error,
// which is what the step gets when its thread cannot start.
template <class Value>
class OffMainThread {
 public:
  using Then = std::function<void(Value)>;

  static void run(const std::shared_ptr<OffMainThread>& self, const AppHandle& app, std::function<Value()> work,
                  Then then) {
    const std::uint64_t job = self->next_++;
    self->waiting_.emplace(job, std::move(then));
    std::weak_ptr<OffMainThread> owner = self;
    auto started = start_thread([app, owner, job, work = std::move(work)] {
      auto value = work();
      (void)app->post([owner, job, value = std::move(value)]() mutable {
        if (auto waiting = owner.lock()) waiting->finish(job, std::move(value));
      });
    });
    if (!started) self->finish(job, Value(Error{started.error()}));
  }

 private:
  void finish(std::uint64_t job, Value value) {
    auto found = waiting_.extract(job);
    if (!found.empty()) found.mapped()(std::move(value));
  }

  std::map<std::uint64_t, Then> waiting_;
  std::uint64_t next_ = 0;
};

}  // namespace qev::platform
