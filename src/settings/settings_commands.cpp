#include "settings/settings_commands.hpp"

namespace qev::settings {

Result<nlohmann::json> load_app_settings(platform::App&) { return fail("settings are not built yet"); }
Result<nlohmann::json> update_app_settings(platform::App&, const std::string&, const nlohmann::json&) {
  return fail("settings are not built yet");
}
Result<nlohmann::json> remove_widget_settings(platform::App&, const std::string&) {
  return fail("settings are not built yet");
}

}  // namespace qev::settings
