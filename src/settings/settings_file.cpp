#include "settings/settings_file.hpp"

#include <string_view>

#include "base/bounded_json.hpp"
#include "base/canonical_json.hpp"
#include "base/file_io.hpp"
#include "base/utf8.hpp"

namespace qev::settings {

using nlohmann::json;

std::string settings_text(const json& document) { return base::canonical_json_text(document); }

Result<std::filesystem::path> settings_file_path(platform::App& app) {
  auto folder = app.app_data_dir();
  if (!folder) return fail(folder.error());
  return folder.value() / "settings.json";
}

Result<json> read_settings_root(platform::App& app) {
  auto path = settings_file_path(app);
  if (!path) return fail(path.error());

  // Only a file that is not there is a first start; one that cannot be looked at, or is not a
  // regular file (a pipe would hold the main thread, a device be read without end), is refused.
  auto text = base::read_regular_file_if_there(path.value(), kSettingsFileLimit);
  if (!text) return fail(text.error());
  if (!text.value()) return json{{"settings", json::object()}};
  auto parsed = base::parse_json_text(*text.value());
  if (!parsed) return fail(path.value().string() + ": " + parsed.error());
  return parsed;
}

Status write_settings_root(platform::App& app, const json& root, OwnWrites& own) {
  auto path = settings_file_path(app);
  if (!path) return fail(path.error());
  const std::string text = settings_text(root);
  // Such a file could never be read back, and every later settings command would fail on it.
  if (base::first_invalid_utf8(text) != std::string_view::npos)
    return fail("settings text is not valid UTF-8; nothing was written");
  // Filing a page's patch under `settings` and `widgets` adds levels to what the page sent.
  if (base::first_too_deep_bracket(text) != std::string_view::npos)
    return fail("settings nest deeper than " + std::to_string(base::kMaxJsonDepth) + " levels; nothing was written");
  if (text.size() > kSettingsFileLimit)
    return fail("the settings would make the file larger than " + std::to_string(kSettingsFileLimit / (1024 * 1024)) +
                " MiB, which could not be read again; nothing was written");
  const auto held = own.hold();
  if (auto replaced = base::replace_file_atomically(path.value(), text); !replaced)
    return fail(path.value().string() + ": " + replaced.error());
  own.note(text);
  return {};
}

}  // namespace qev::settings
