#pragma once

// Builds and runs the desktop shell: one GTK application, web-view windows serving the embedded
// pages, the page bridge, the capability check and the platform services.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/generated_context.hpp"
#include "platform/app.hpp"

namespace qev::platform {

// One call of a platform command "plugin:<service>|<command>" that the capability set admitted.
struct PluginCall {
  std::string service;
  std::string command;
  nlohmann::json args;  // the argument object (null for a byte body)
  AppHandle app;
  Window* window = nullptr;
  Responder responder;
};

using PluginHandler = std::function<void(PluginCall&)>;

// A platform service that pages reach by its name.
struct PluginService {
  std::string name;
  PluginHandler handle;
  // Runs once on the main thread as the program starts, before the windows' pages load: the
  // service's chance to begin, away from the main thread, what those pages ask for first.
  std::function<void(const AppHandle&)> start{};
  // Runs once on the main thread when the event loop has ended, before the program exits or
  // restarts: the service's last chance to put its state on disk.
  std::function<void()> finish{};
};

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

// Platform services provided natively by this layer (the single-instance hand-over is the
// builder's `on_second_instance`).
PluginService autostart_service();
PluginService opener_service();
PluginService notification_service();
PluginService updater_service();
PluginService process_service();
PluginService dialog_service();
PluginService fs_service();

// The user's data folder by the XDG base directory rule: XDG_DATA_HOME when it holds an absolute
// path (a relative one is ignored), else `home`/.local/share.
std::filesystem::path user_data_folder(const char* xdg_data_home, const std::filesystem::path& home);

}  // namespace qev::platform
