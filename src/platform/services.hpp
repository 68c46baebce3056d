#pragma once

// The services this layer gives pages by name, each registered with the shell builder as the program
// starts (the single-instance hand-over is the builder's `on_second_instance`, the updater's service
// lives in update/ and takes this layer's HTTPS transfer from updater.hpp). Defined in
// services.gtk.cpp; the dialog and file services in file_dialogs.gtk.cpp, beside the dialogs.

#include "platform_api/plugin_service.hpp"

namespace qev::platform {

PluginService autostart_service();
PluginService opener_service();
PluginService notification_service();
PluginService process_service();
PluginService dialog_service();
PluginService fs_service();

}  // namespace qev::platform
