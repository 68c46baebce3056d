#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace qev::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build_metadata;

  std::string text() const;
  static Result<SemanticVersion> parse(std::string_view text);
};

// Semantic-version precedence: build metadata does not count.
int compare(const SemanticVersion& a, const SemanticVersion& b);

// The one window that exists from start-up. Sizes are logical pixels.
struct WindowDefinition {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "QEV Dovuzova";
  double width = 260;
  double height = 340;
  std::optional<double> x;
  std::optional<double> y;
  bool center = true;
  bool resizable = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool transparent = true;
  bool decorations = false;
  bool shadow = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = true;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool use_https_scheme = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool javascript_disabled = false;
  bool general_autofill_enabled = true;
  std::string scroll_bar_style = "default";
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file (comment line and key line)
  std::string install_mode = "passive";
  std::vector<std::string> installer_args;
};

struct AppConfiguration {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  bool global_api_object = true;
  std::string dev_url;
  std::string dist_dir;
  std::vector<std::string> bundle_icons;
  // Service name -> its settings; only "updater" has any.
  nlohmann::ordered_json plugins;
};

struct PackageInformation {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

AppConfiguration build_app_configuration();
Result<PackageInformation> build_package_information();

// Reads the "updater" plugin section the way the updater does when it starts.
Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& section);

}  // namespace qev::config
