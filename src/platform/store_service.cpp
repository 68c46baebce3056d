// The store service as pages reach it: "plugin:store|<command>" over the process's stores.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/key_value_store.hpp"
#include "platform/shell.hpp"

namespace qev::platform {

using nlohmann::json;

namespace {

// Used when `load` gets no `autoSave`, a null or a plain true.
constexpr std::chrono::milliseconds kDefaultAutosave{100};

// Pages name a store by a bare file name in the data folder; anything that could reach another
// folder ("../x", "/etc/x", "a/b") is refused rather than resolved.
Result<std::filesystem::path> store_file(App& app, const json& args) {
  const auto found = args.find("path");
  if (found == args.end() || !found->is_string()) return fail("plugin:store needs a text argument `path`");
  const auto& name = found->get_ref<const std::string&>();
  // An empty name or "." would stand for the data folder itself and ".." for its parent. A NUL is
  // refused because system calls take paths as C strings and would stop there, so "a\0b" would
  // open "a".
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return fail("store path must be a bare file name: " + name);
  auto folder = app.app_data_dir();
  if (!folder) return fail(folder.error());
  return folder.value() / name;
}

// Missing, null and true give the default of 100 ms, and false gives 0. A number is taken as
// milliseconds with its fraction dropped, so 250.9 becomes 250.
Result<std::chrono::milliseconds> autosave_delay(const json& args) {
  const auto found = args.find("autoSave");
  if (found == args.end() || found->is_null() || (found->is_boolean() && found->get<bool>())) return kDefaultAutosave;
  if (found->is_boolean()) return std::chrono::milliseconds(0);
  // The range runs from 0 up to, but not including, 24 hours. It also keeps the cast to an integer
  // within bounds, and NaN fails both comparisons.
  if (found->is_number() && found->get<double>() >= 0 && found->get<double>() < 86'400'000)
    return std::chrono::milliseconds(static_cast<long long>(found->get<double>()));
  return fail("plugin:store|load: `autoSave` must be a boolean or a number of milliseconds");
}

Result<std::string> key_of(const json& args, const std::string& command) {
  const auto found = args.find("key");
  if (found == args.end() || !found->is_string())
    return fail("plugin:store|" + command + " needs a text argument `key`");
  return found->get<std::string>();
}

// JSON integers may be held as signed or unsigned, so both forms are accepted as long as they are
// not negative. A float such as 3.0 is refused, as are -1 and null.
bool is_count(const json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

void answer_status(Responder& responder, const Status& status) {
  if (!status) return responder.reject(status.error());
  responder.resolve(nullptr);
}

// `load` and `get_store` find a store by file name and answer its `rid`. The other commands take
// that `rid` and work on the store it stands for. Each path through here answers the call once.
void handle(StoreRegistry& registry, PluginCall& call) {
  // The arguments are read in place: a list of notes can be megabytes, and copies of it add up.
  if (!call.args.is_object()) call.args = json::object();
  json& args = call.args;
  auto& responder = call.responder;
  const std::string& command = call.command;

  if (command == "load" || command == "get_store") {
    auto file = store_file(*call.app, args);
    if (!file) return responder.reject(file.error());
    // Looks up without loading: a file that has no store yet answers null, and `autoSave` and
    // `defaults` are not read.
    if (command == "get_store") {
      const auto rid = registry.find(file.value());
      return responder.resolve(rid ? json(*rid) : json(nullptr));
    }
    auto delay = autosave_delay(args);
    if (!delay) return responder.reject(delay.error());
    const auto defaults = args.contains("defaults") ? args["defaults"] : json::object();
    auto rid = registry.load(file.value(), defaults, delay.value());
    if (!rid) return responder.reject(rid.error());
    return responder.resolve(rid.value());
  }

  const auto rid = args.find("rid");
  if (rid == args.end() || !is_count(*rid))
    return responder.reject("plugin:store|" + command + " needs a number argument `rid`");
  const auto number = rid->get<std::uint64_t>();
  // The range is checked before narrowing to 32 bits. Otherwise 4294967297 would wrap to 1 and
  // reach a different store.
  KeyValueStore* store = number <= UINT32_MAX ? registry.store(static_cast<std::uint32_t>(number)) : nullptr;
  if (!store) return responder.reject("store not found: " + rid->dump());

  if (command == "get" || command == "set" || command == "has" || command == "delete") {
    auto key = key_of(args, command);
    if (!key) return responder.reject(key.error());
    if (command == "get") {
      // The revision goes out with the value so that a page can hand it back to `set` as the one
      // it expects.
      auto entry = store->get(key.value());
      return responder.resolve(
          {{"exists", entry.exists}, {"value", std::move(entry.value)}, {"revision", entry.revision}});
    }
    if (command == "has") return responder.resolve(store->has(key.value()));
    if (command == "delete") return responder.resolve(store->remove(key.value()));
    // Stays empty when the page sends no `revision`, which differs from expecting revision 0. A
    // `revision` that is present but null is rejected.
    std::optional<std::uint64_t> expected;
    if (const auto revision = args.find("revision"); revision != args.end()) {
      if (!is_count(*revision)) return responder.reject("plugin:store|set: `revision` must be a whole number");
      expected = revision->get<std::uint64_t>();
    }
    const auto value = args.find("value");
    // The value is moved out of the call's own arguments to avoid copying a large one, so `args`
    // must not be read for it afterwards. A missing `value` is stored as null.
    return answer_status(responder,
                         store->set(key.value(), value == args.end() ? json(nullptr) : std::move(*value), expected));
  }
  if (command == "keys") return responder.resolve(store->keys());
  if (command == "values") return responder.resolve(store->values());
  if (command == "entries") return responder.resolve(store->entries());
  if (command == "length") return responder.resolve(store->length());
  if (command == "clear") {
    store->clear();
    return responder.resolve(nullptr);
  }
  if (command == "reset") {
    store->reset();
    return responder.resolve(nullptr);
  }
  // Unlike `clear` and `reset` above, reloading and saving report a status, and a failure reaches
  // the page as a rejection.
  if (command == "reload") return answer_status(responder, store->reload());
  if (command == "save") return answer_status(responder, store->save());
  responder.reject("plugin:store|" + command + " is not available in this program");
}

}  // namespace

PluginService store_service() {
  // Commands run on the main thread only, so the registry needs no lock of its own.
  auto registry = std::make_shared<StoreRegistry>();
  // Both closures share ownership of the registry, so it lives as long as either of them. The
  // first serves commands, and the second saves all stores.
  return {"store", [registry](PluginCall& call) { handle(*registry, call); }, [registry] { registry->save_all(); }};
}

}  // namespace qev::platform
