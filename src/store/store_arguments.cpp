/*
 * Turns the loosely typed JSON of a store call into checked C++ values, handing back either the
 * value or an error text that names the offending argument. Each function stands alone, keeps no
 * state and leaves the arguments unchanged.
 */
#include "store/store_arguments.hpp"

#include <cstdint>

namespace qev::store {

using nlohmann::json;

namespace {

constexpr std::chrono::milliseconds kDefaultAutosave{100};

}  // namespace

// Pages name a store by a bare file name in the data folder; anything that could reach another
// folder ("../x", "/etc/x", "a/b") is refused rather than resolved.
Result<std::filesystem::path> store_file(platform::App& app, const json& args, const std::string& file_name) {
  const auto found = args.find("path");
  if (found == args.end() || !found->is_string()) return fail("plugin:store needs a text argument `path`");
  const auto& name = found->get_ref<const std::string&>();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return fail("store path must be a bare file name: " + name);
  if (name != file_name) return fail("the store service opens only " + file_name + ", not " + name);
  auto folder = app.app_data_dir();
  if (!folder) return fail(folder.error());
  return folder.value() / name;
}

// A missing or null `autoSave` counts like true and gives the default delay.
Result<std::chrono::milliseconds> autosave_delay(const json& args) {
  const auto found = args.find("autoSave");
  if (found == args.end() || found->is_null() || (found->is_boolean() && found->get<bool>())) return kDefaultAutosave;
  // Only false gets this far, since true has already returned.
  if (found->is_boolean()) return std::chrono::milliseconds(0);
  // The upper bound keeps the cast in range; the cast drops fractions, so 250.9 gives 250 and 0.5
  // gives 0, the same as false.
  if (found->is_number() && found->get<double>() >= 0 && found->get<double>() < 86'400'000)
    return std::chrono::milliseconds(static_cast<long long>(found->get<double>()));
  return fail("plugin:store|load: `autoSave` must be a boolean or a number of milliseconds");
}

// An empty key is accepted; `command` serves only the error text.
Result<std::string> key_of(const json& args, const std::string& command) {
  const auto found = args.find("key");
  if (found == args.end() || !found->is_string())
    return fail("plugin:store|" + command + " needs a text argument `key`");
  return found->get<std::string>();
}

// The unsigned test comes first so a count above the signed 64-bit maximum is never read as
// signed. Floats are refused, even 3.0.
bool is_count(const json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}  // namespace qev::store
