#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform_api/app.hpp"

namespace qev::settings {

// Each answers the whole settings object, or an error text.
Result<nlohmann::json> load_app_settings(platform::App& app);
Result<nlohmann::json> update_app_settings(platform::App& app, const std::string& window_label,
                                           const nlohmann::json& patch);
Result<nlohmann::json> remove_widget_settings(platform::App& app, const std::string& widget_id);

}  // namespace qev::settings
