#pragma once

#include <memory>

#include "base/image.hpp"
#include "config/app_configuration.hpp"
#include "config/asset_provider.hpp"
#include "config/capability_set.hpp"

namespace qev::config {

// Everything start-up builds once, on its own thread, before the shell exists.
struct GeneratedContext {
  AppConfiguration config;
  PackageInformation package;
  std::unique_ptr<const AssetProvider> assets;
  base::RgbaImage default_window_icon;
  CapabilitySet capabilities;
};

Result<GeneratedContext> build_generated_context(AssetProvider provider);

}  // namespace qev::config
