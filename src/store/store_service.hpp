#pragma once

// The store service as pages reach it: "plugin:store|<command>" over the process's stores.

#include "platform_api/plugin_service.hpp"
#include "store/store_rules.hpp"

namespace qev::store {

platform::PluginService store_service(StoreRules rules);

}  // namespace qev::store
