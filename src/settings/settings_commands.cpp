#include "settings/settings_commands.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <string_view>
#include <utility>

#include "settings/settings_file.hpp"
#include "settings/settings_watch.hpp"

namespace qev::settings {

namespace {

using nlohmann::json;

// Keys that describe one window; they are filed under that window's entry of `widgets`.
constexpr std::array<std::string_view, 4> kPerWindowKeys = {"layout", "locked", "clickThrough", "windowPosition"};

bool is_per_window_key(std::string_view key) {
  return std::find(kPerWindowKeys.begin(), kPerWindowKeys.end(), key) != kPerWindowKeys.end();
}

// The document as read, brought into the shape {"settings": {...}, ...others}. Whatever else the
// root holds is written back untouched.
json normalised(json document) {
  if (!document.is_object()) document = json::object();
  const auto settings = document.find("settings");
  if (settings == document.end() || !settings->is_object()) document["settings"] = json::object();
  return document;
}

// Answers the settings the write stored, or the write's error. The other windows hear of a change at
// once; a write of the settings as they were (every page's first empty update) is told to none.
Result<json> write_and_answer(platform::App& app, OwnWrites& own, const std::string& saved_by, const json& before,
                              const json& document) {
  json answer = document.at("settings");
  if (auto written = write_settings_root(app, document, own); !written) return fail(written.error());
  if (document != before)
    if (auto sent = app.emit_to_others(saved_by, kSettingsFileChangedEvent, nullptr); !sent)
      std::cerr << "[QEV] settings.json changed, but the windows could not be told: " << sent.error() << '\n';
  return answer;
}

// Replaces a member that is missing or not an object by an empty object, and returns it.
json& object_member(json& parent, const std::string& key) {
  json& member = parent[key];
  if (!member.is_object()) member = json::object();
  return member;
}

}  // namespace

Result<json> load_app_settings(platform::App& app) {
  auto read = read_settings_root(app);
  if (!read) return fail(read.error());
  return std::move(normalised(std::move(read).value()).at("settings"));
}

Result<json> update_app_settings(platform::App& app, OwnWrites& own, const std::string& window_label,
                                 const json& patch) {
  auto read = read_settings_root(app);
  if (!read) return fail(read.error());
  if (!patch.is_object()) return fail("settings patch must be an object");

  const json before = std::move(read).value();
  json document = normalised(before);
  json& settings = document.at("settings");
  json per_window = json::object();
  for (const auto& [key, value] : patch.items()) {
    if (is_per_window_key(key)) {
      per_window[key] = value;
    } else {
      settings[key] = value;
    }
  }

  if (!per_window.empty()) {
    // The record's top-level per-window values are those of `main`.
    if (window_label == "main") {
      for (const auto& [key, value] : per_window.items()) settings[key] = value;
    }
    json& entry = object_member(object_member(settings, "widgets"), window_label);
    for (const auto& [key, value] : per_window.items()) entry[key] = value;
  }

  // Written even when nothing changed: every page's first empty update brings the file into form.
  return write_and_answer(app, own, window_label, before, document);
}

Result<json> remove_widget_settings(platform::App& app, OwnWrites& own, const std::string& window_label,
                                    const std::string& widget_id) {
  auto read = read_settings_root(app);
  if (!read) return fail(read.error());

  const json before = std::move(read).value();
  json document = normalised(before);
  json& settings = document.at("settings");
  if (widget_id != "main") {
    const auto widgets = settings.find("widgets");
    if (widgets != settings.end() && widgets->is_object()) widgets->erase(widget_id);
  }
  return write_and_answer(app, own, window_label, before, document);
}

}  // namespace qev::settings
