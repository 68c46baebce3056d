#pragma once

// Builds and runs the desktop shell: one GTK application, web-view windows serving the embedded
// pages, the page bridge, the capability check and the platform services.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/generated_context.hpp"
#include "platform_api/app.hpp"
#include "platform_api/plugin_service.hpp"

namespace qev::platform {

using SecondInstanceHandler =
    std::function<void(const AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;
using SetupStep = std::function<Status(const AppHandle&)>;

class ShellBuilder {
 public:
  ShellBuilder();
  ~ShellBuilder();
  ShellBuilder(ShellBuilder&&) noexcept;
  ShellBuilder& operator=(ShellBuilder&&) noexcept;

  ShellBuilder& on_second_instance(SecondInstanceHandler handler);
  ShellBuilder& register_service(PluginService service);
  ShellBuilder& setup(SetupStep step);
  ShellBuilder& command_handler(CommandHandler handler);

  // Builds the application and runs the event loop; answers the loop's exit code, or the text of a
  // fatal start-up error. A second start of the program hands over and answers 0 at once.
  Result<int> run(config::GeneratedContext context, int argc, char** argv);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace qev::platform
