#include "settings/settings_watch.hpp"

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform_api/off_main_thread.hpp"
#include "settings/settings_file.hpp"

namespace qev::settings {

SettingsFileLook::SettingsFileLook(std::filesystem::path path, const OwnWrites& own)
    : path_(std::move(path)), own_(own), own_count_(own.count()) {
  if (auto stamp = base::file_stamp(path_); stamp) stamp_ = stamp.value();
  seen_ = read_now();
}

std::optional<std::string> SettingsFileLook::read_now() const {
  auto text = base::read_regular_file_if_there(path_, kSettingsFileLimit);
  if (!text) return std::string(1, '\0') + text.error();
  return text.value();
}

bool SettingsFileLook::changed() {
  const std::uint64_t own_before = own_.count();
  auto stamp = base::file_stamp(path_);
  // A stamp that cannot be taken is read as a change: the read then says why.
  std::optional<base::FileStamp> now = stamp ? stamp.value() : std::nullopt;
  const bool wrote_since = own_before != own_count_;
  if (stamp && now == stamp_ && !wrote_since) return false;
  // Read without holding the program's writes: the file may be another program's on a slow disk.
  auto text = read_now();
  const auto own = own_.noted();
  // A write of the program's landed during the read, which may have seen it or the file before it:
  // the next look reads again and knows it as the program's.
  if (own.count != own_before) return false;
  // The windows were told of the program's own write by its command, not of the text seen before it.
  const bool told = wrote_since ? text != own.text : text != seen_;
  stamp_ = now;
  own_count_ = own_before;
  seen_ = std::move(text);
  return told;
}

Status watch_settings_file(const platform::AppHandle& app, std::shared_ptr<const OwnWrites> own) {
  auto path = settings_file_path(*app);
  if (!path) return fail(path.error());
  // The thread holds no share of the app, so the app's end is also the thread's.
  std::weak_ptr<platform::App> owner = app;
  return platform::start_thread([owner, own = std::move(own), path = std::move(path).value()] {
    SettingsFileLook look(path, *own);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSettingsLookIntervalMs));
      const bool changed = look.changed();
      if (owner.expired()) return;
      if (!changed) continue;
      auto running = owner.lock();
      if (!running) return;
      auto told = running->post([owner] {
        if (auto live = owner.lock()) {
          if (auto sent = live->emit(kSettingsFileChangedEvent, nullptr); !sent)
            std::cerr << "[QEV] settings.json changed, but the windows could not be told: " << sent.error() << '\n';
        }
      });
      if (!told) return;
    }
  });
}

}  // namespace qev::settings
