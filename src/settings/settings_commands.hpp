#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform_api/app.hpp"
#include "settings/own_writes.hpp"

namespace qev::settings {

// Each answers the whole settings object, or an error text. A command that changes the settings tells
// every other page at once (kSettingsFileChangedEvent; the calling window has them in the answer), and
// notes its write in `own` so that the look at the file does not tell it again.
Result<nlohmann::json> load_app_settings(platform::App& app);
Result<nlohmann::json> update_app_settings(platform::App& app, OwnWrites& own, const std::string& window_label,
                                           const nlohmann::json& patch);
Result<nlohmann::json> remove_widget_settings(platform::App& app, OwnWrites& own, const std::string& window_label,
                                              const std::string& widget_id);

}  // namespace qev::settings
