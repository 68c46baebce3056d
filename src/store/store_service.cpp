// A change of a store travels as the change: the service applies it to the one copy by the rule it
// was given, the store's thread writes the file, and only then is the caller answered and every page
// told, in order.

#include "store/store_service.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "store/key_value_store.hpp"
#include "store/store_arguments.hpp"

namespace qev::store {

using nlohmann::json;
using platform::AppHandle;
using platform::PluginCall;
using platform::Responder;

namespace {

// Every page that keeps a copy of a store listens to this, and catches up from the revisions it carries.
constexpr char kChangedEvent[] = "store-changed";

void answer_status(Responder& responder, const Status& status) {
  if (!status) return responder.reject(status.error());
  responder.resolve(nullptr);
}

// A `load` of a store not open yet, waiting for the early read of its file.
struct WaitingLoad {
  AppHandle app;
  Responder responder;
  json defaults;
  std::chrono::milliseconds autosave_delay;
};

// The store's file is read and parsed on a thread of its own while the first window's page loads, so the
// page's first `load` finds it read. That read serves one open only: a later open (after the file
// could not be read) reads the file again.
struct EarlyRead {
  std::filesystem::path path;
  std::optional<Result<KeyValueStore::File>> file;  // set once read
  std::vector<WaitingLoad> waiting;
};

// Callers waiting for the store's thread to write what they changed; touched on the main thread only.
struct ServiceState {
  explicit ServiceState(StoreRules store_rules) : rules(std::move(store_rules)) {}
  ~ServiceState() {
    if (reader.joinable()) reader.join();
  }
  const StoreRules rules;
  std::optional<EarlyRead> early;
  std::thread reader;
  StoreRegistry registry;
  std::set<std::uint32_t> watched;  // the stores that follow their file
  struct Waiting {
    Responder responder;
    json event;  // what every page is told once the change is in the file; null for a plain save
  };
  std::map<std::uint64_t, Waiting> waiting;
  std::uint64_t next_ticket = 1;
};

// The store's file as the store reads it, refused like a file that cannot be read when the rules
// refuse what it holds.
Result<KeyValueStore::File> read_store_file(const StoreRules& rules, const std::filesystem::path& path) {
  auto file = KeyValueStore::read_file(path, rules.id_field);
  if (!file || !file.value().document || !rules.check_file) return file;
  if (auto usable = rules.check_file(*file.value().document); !usable)
    return fail(path.string() + ": " + usable.error());
  return file;
}

// The change once more, kept by the store, when undoing it would start again the work that made it.
KeyValueStore::Edit held_edit(const StoreRules& rules, const json& args) {
  if (!rules.held || !rules.held(args)) return nullptr;
  return [apply = rules.apply_change, change = args](KeyValueStore::List& value) {
    json sent = change;
    json told;
    return apply(value, sent, told);
  };
}

// Answers the caller and tells every page once the store's thread has the change in the file; when
// it could not, the caller gets the reason and every page goes back to what the file holds.
KeyValueStore::Done answer_when_stored(const std::shared_ptr<ServiceState>& state, const AppHandle& app,
                                       std::uint64_t ticket, std::string key, KeyValueStore* store) {
  std::weak_ptr<ServiceState> weak = state;
  return [weak, app, ticket, key = std::move(key), store](Status written) {
    (void)app->post([weak, app, ticket, key, store, written = std::move(written)] {
      auto owner = weak.lock();
      if (!owner) return;
      auto waiting = owner->waiting.extract(ticket);
      if (waiting.empty()) return;
      auto& [responder, event] = waiting.mapped();
      if (!written) {
        // The store went back to what the file holds, and the marks it keeps: every copy reads it again.
        (void)app->emit(kChangedEvent, {{"key", key.empty() ? json(nullptr) : json(key)},
                                        {"revision", store->revision()},
                                        {"change", {{"op", "all"}}}});
        return responder.reject(written.error());
      }
      if (!event.is_null()) (void)app->emit(kChangedEvent, event);
      responder.resolve(std::move(event));
    });
  };
}

void change(ServiceState& state, const std::shared_ptr<ServiceState>& shared, PluginCall& call, KeyValueStore& store) {
  auto key = key_of(call.args, "change");
  if (!key) return call.responder.reject(key.error());
  json told;
  const std::uint64_t ticket = state.next_ticket;
  auto changed = store.change(
      key.value(), [&](KeyValueStore::List& value) { return state.rules.apply_change(value, call.args, told); },
      answer_when_stored(shared, call.app, ticket, key.value(), &store), held_edit(state.rules, call.args));
  if (!changed) return call.responder.reject(changed.error());
  if (!changed.value()) {
    // Nothing to change: nothing is written and nobody is told.
    json answer{{"revision", store.revision()}, {"key", key.value()}, {"change", nullptr}};
    if (told.contains("found")) answer["found"] = false;
    return call.responder.resolve(std::move(answer));
  }
  ++state.next_ticket;
  json event{{"key", key.value()}, {"revision", *changed.value()}, {"change", std::move(told)}};
  // The page that sent the change knows it by this when the event reaches it before the answer.
  if (const auto token = call.args.find("token"); token != call.args.end() && token->is_string())
    event["token"] = *token;
  state.waiting.emplace(ticket, ServiceState::Waiting{std::move(call.responder), std::move(event)});
}

// From its open on, a store follows what other programs do to its file; every page hears of what it
// took up, as of a change of the whole document.
void watch_file(const std::shared_ptr<ServiceState>& shared, const AppHandle& app, KeyValueStore& store) {
  std::weak_ptr<ServiceState> weak = shared;
  store.watch({
      [rules = shared->rules](const std::filesystem::path& path) { return read_store_file(rules, path); },
      shared->rules.merge,
      [weak, app](std::uint64_t revision, json told) {
        (void)app->post([weak, app, revision, told = std::move(told)] {
          if (!weak.lock()) return;
          (void)app->emit(kChangedEvent, {{"key", nullptr}, {"revision", revision}, {"change", told}});
        });
      },
  });
}

void answer_open(const std::shared_ptr<ServiceState>& shared, WaitingLoad& load, const Result<std::uint32_t>& rid) {
  if (!rid) return load.responder.reject(rid.error());
  KeyValueStore* store = shared->registry.store(rid.value());
  if (store && !shared->watched.contains(rid.value())) {
    shared->watched.insert(rid.value());
    watch_file(shared, load.app, *store);
  }
  load.responder.resolve(rid.value());
}

// Opens the store of `path` and answers its number, now or once the early read of its file ends.
void open_store(const std::shared_ptr<ServiceState>& shared, const std::filesystem::path& path, WaitingLoad load) {
  ServiceState& state = *shared;
  if (auto rid = state.registry.find(path)) return load.responder.resolve(*rid);
  if (!state.early || state.early->path != path.lexically_normal())
    return answer_open(shared, load,
                       state.registry.load(path, read_store_file(state.rules, path), load.defaults, load.autosave_delay,
                                           state.rules.id_field));
  if (!state.early->file) return state.early->waiting.push_back(std::move(load));
  auto file = std::move(*state.early->file);
  auto waiting = std::move(state.early->waiting);
  state.early.reset();
  answer_open(shared, load,
              state.registry.load(path, std::move(file), load.defaults, load.autosave_delay, state.rules.id_field));
  // Later callers share the store as opened by the first, or read the file again when it failed.
  for (auto& later : waiting) open_store(shared, path, std::move(later));
}

void read_early(const std::shared_ptr<ServiceState>& shared, const AppHandle& app) {
  auto folder = app->app_data_dir();
  // Without a folder the page's own `load` says why.
  if (!folder) return;
  auto path = (folder.value() / shared->rules.file_name).lexically_normal();
  shared->early = EarlyRead{path, std::nullopt, {}};
  std::weak_ptr<ServiceState> weak = shared;
  try {
    shared->reader = std::thread([weak, app, path, rules = shared->rules] {
      // Held by a shared pointer: the posted task is copied, the file's values are not.
      auto file = std::make_shared<Result<KeyValueStore::File>>(read_store_file(rules, path));
      (void)app->post([weak, path, file] {
        auto state = weak.lock();
        if (!state || !state->early || state->early->path != path) return;
        state->early->file = std::move(*file);
        auto waiting = std::move(state->early->waiting);
        for (auto& load : waiting) open_store(state, path, std::move(load));
      });
    });
  } catch (const std::system_error&) {
    // The pages' loads read the file themselves.
    shared->early.reset();
  }
}

void handle(const std::shared_ptr<ServiceState>& shared, PluginCall& call) {
  ServiceState& state = *shared;
  StoreRegistry& registry = state.registry;
  // The arguments are read in place: a list of notes can be megabytes, and copies of it add up.
  if (!call.args.is_object()) call.args = json::object();
  json& args = call.args;
  auto& responder = call.responder;
  const std::string& command = call.command;

  if (command == "load" || command == "get_store") {
    auto file = store_file(*call.app, args, state.rules.file_name);
    if (!file) return responder.reject(file.error());
    if (command == "get_store") {
      const auto rid = registry.find(file.value());
      return responder.resolve(rid ? json(*rid) : json(nullptr));
    }
    auto delay = autosave_delay(args);
    if (!delay) return responder.reject(delay.error());
    auto defaults = args.contains("defaults") ? std::move(args["defaults"]) : json::object();
    return open_store(shared, file.value(), {call.app, std::move(responder), std::move(defaults), delay.value()});
  }

  const auto rid = args.find("rid");
  if (rid == args.end() || !is_count(*rid))
    return responder.reject("plugin:store|" + command + " needs a number argument `rid`");
  const auto number = rid->get<std::uint64_t>();
  KeyValueStore* store = number <= UINT32_MAX ? registry.store(static_cast<std::uint32_t>(number)) : nullptr;
  if (!store) return responder.reject("store not found: " + rid->dump());

  if (command == "get" || command == "set" || command == "has" || command == "delete") {
    auto key = key_of(args, command);
    if (!key) return responder.reject(key.error());
    if (command == "get") {
      // A file another program left unreadable is shown as such, like one that did not open.
      if (auto problem = store->problem()) return responder.reject(*problem);
      // The list of notes is megabytes: the store writes it out of its own copy, once per change.
      auto entry = store->get_text(key.value());
      // The file's path too, which the store's refusals begin with: a page that refuses a change
      // before it sends it tells the same reason.
      const std::string path = json(store->path().string()).dump(-1, ' ', false, json::error_handler_t::replace);
      return responder.resolve_text("{\"exists\":" + std::string(entry.exists ? "true" : "false") +
                                    ",\"revision\":" + std::to_string(entry.revision) + ",\"path\":" + path +
                                    ",\"value\":" + (entry.exists ? entry.text : "null") + "}");
    }
    if (command == "has") return responder.resolve(store->has(key.value()));
    if (command == "delete") return responder.resolve(store->remove(key.value()));
    std::optional<std::uint64_t> expected;
    if (const auto revision = args.find("revision"); revision != args.end()) {
      if (!is_count(*revision)) return responder.reject("plugin:store|set: `revision` must be a whole number");
      expected = revision->get<std::uint64_t>();
    }
    const auto value = args.find("value");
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
  if (command == "change") return change(state, shared, call, *store);
  if (command == "revision") return responder.resolve(store->revision());
  if (command == "reload") return answer_status(responder, store->reload(read_store_file(state.rules, store->path())));
  if (command == "save") {
    // Written by the store's thread: the page waits, the main loop does not.
    const std::uint64_t ticket = state.next_ticket++;
    state.waiting.emplace(ticket, ServiceState::Waiting{std::move(responder), nullptr});
    store->write_soon(answer_when_stored(shared, call.app, ticket, "", store));
    return;
  }
  responder.reject("plugin:store|" + command + " is not available in this program");
}

}  // namespace

platform::PluginService store_service(StoreRules rules) {
  // Commands run on the main thread only, so the registry needs no lock of its own.
  auto state = std::make_shared<ServiceState>(std::move(rules));
  return {"store", [state](PluginCall& call) { handle(state, call); },
          [state](const AppHandle& app) { read_early(state, app); }, [state] { state->registry.save_all(); }};
}

}  // namespace qev::store
