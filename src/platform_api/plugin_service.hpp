#pragma once

// A platform service that pages reach by name ("plugin:<service>|<command>"), and the one call of it
// that the capability set admitted. Services are written against this and handed to the shell as the
// program starts.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform_api/app.hpp"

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

}  // namespace qev::platform
