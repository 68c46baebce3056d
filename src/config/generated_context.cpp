/*
 * Gathers the parts that start-up needs into one context and stops at the first builder that
 * reports an error, so a caller gets a complete context or none.
 */
#include "config/generated_context.hpp"

namespace qev::config {

Result<GeneratedContext> build_generated_context(AssetProvider provider) {
  GeneratedContext context;
  context.config = build_app_configuration();
  // On the heap the provider keeps its address when the context itself is moved.
  context.assets = std::make_unique<const AssetProvider>(std::move(provider));
  auto package = build_package_information();
  if (!package) return Error{package.error()};
  context.package = std::move(package.value());
  auto capabilities = build_capability_set();
  if (!capabilities) return Error{capabilities.error()};
  context.capabilities = std::move(capabilities.value());
  context.default_window_icon = {32, 32, kDefaultIconPixels};
  return context;
}

}  // namespace qev::config
