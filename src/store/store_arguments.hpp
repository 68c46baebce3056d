#pragma once

// The arguments of a "plugin:store|<command>" call as the service reads them, each refused with
// the text the page receives.

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform_api/app.hpp"

namespace qev::store {

// The store file a call names: a bare file name in the data folder, and only `file_name`.
Result<std::filesystem::path> store_file(platform::App& app, const nlohmann::json& args, const std::string& file_name);

// `load`'s autosave delay; zero turns the autosave off.
Result<std::chrono::milliseconds> autosave_delay(const nlohmann::json& args);

Result<std::string> key_of(const nlohmann::json& args, const std::string& command);

// A whole number of zero or more, as a page's number arrives.
bool is_count(const nlohmann::json& value);

}  // namespace qev::store
