// The store service as pages reach it: "plugin:store|<command>" over the process's stores. A
// change of the notes travels as the change: the service applies it to the one copy, the store's
// thread writes the file, and only then is the caller answered and every page told, in order.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/shell.hpp"
#include "store/key_value_store.hpp"

namespace qev::platform {

using nlohmann::json;

namespace {

constexpr std::chrono::milliseconds kDefaultAutosave{100};
// The one store file the pages use; settings.json and the rest of the folder have their own commands.
constexpr char kNotesFile[] = "notes.json";
// The key that holds the list of notes.
constexpr char kNotesKey[] = "notes";
// Every page that keeps a copy of a store listens to this, and catches up from the revisions it carries.
constexpr char kChangedEvent[] = "store-changed";

// notes.json as the store reads it, refused like a file that cannot be read when its `notes` is not a
// list: the pages would show no notes, and the first change would put a list in place of the user's value.
Result<KeyValueStore::File> read_notes_file(const std::filesystem::path& path,
                                            const KeyValueStore::TextMaker& make = nullptr) {
  auto file = KeyValueStore::read_file(path, make);
  if (!file || !file.value().object) return file;
  const auto notes = file.value().object->find(kNotesKey);
  if (notes != file.value().object->end() && !notes->is_array())
    return fail(path.string() + ": `notes` does not hold a list");
  return file;
}

// Pages name a store by a bare file name in the data folder; anything that could reach another
// folder ("../x", "/etc/x", "a/b") is refused rather than resolved.
Result<std::filesystem::path> store_file(App& app, const json& args) {
  const auto found = args.find("path");
  if (found == args.end() || !found->is_string()) return fail("plugin:store needs a text argument `path`");
  const auto& name = found->get_ref<const std::string&>();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return fail("store path must be a bare file name: " + name);
  if (name != kNotesFile) return fail("the store service opens only " + std::string(kNotesFile) + ", not " + name);
  auto folder = app.app_data_dir();
  if (!folder) return fail(folder.error());
  return folder.value() / name;
}

Result<std::chrono::milliseconds> autosave_delay(const json& args) {
  const auto found = args.find("autoSave");
  if (found == args.end() || found->is_null() || (found->is_boolean() && found->get<bool>())) return kDefaultAutosave;
  if (found->is_boolean()) return std::chrono::milliseconds(0);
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

bool is_count(const json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

void answer_status(Responder& responder, const Status& status) {
  if (!status) return responder.reject(status.error());
  responder.resolve(nullptr);
}

// A `load` of a store not open yet, waiting for the early read of its file.
struct WaitingLoad {
  Responder responder;
  json defaults;
  std::chrono::milliseconds autosave_delay;
};

// notes.json is read and parsed on a thread of its own while the first window's page loads, so the
// page's first `load` finds it read. That read serves one open only: a later open (after the file
// could not be read) reads the file again.
struct EarlyRead {
  std::filesystem::path path;
  std::optional<Result<KeyValueStore::File>> file;  // set once read
  std::vector<WaitingLoad> waiting;
};

// Callers waiting for the store's thread to write what they changed; touched on the main thread only.
struct ServiceState {
  ~ServiceState() {
    if (reader.joinable()) reader.join();
  }
  std::optional<EarlyRead> early;
  std::thread reader;
  StoreRegistry registry;
  struct Waiting {
    Responder responder;
    json event;  // what every page is told once the change is in the file; null for a plain save
  };
  std::map<std::uint64_t, Waiting> waiting;
  std::uint64_t next_ticket = 1;
};

double now_ms() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

const json* find_field(const json& args, const char* name) {
  const auto found = args.find(name);
  return found == args.end() ? nullptr : &*found;
}

Result<std::string> id_of(const json& args, const std::string& op) {
  const json* id = find_field(args, "id");
  if (!id || !id->is_string()) return fail("plugin:store|change `" + op + "` needs a text argument `id`");
  return id->get<std::string>();
}

bool has_id(const json& note, const std::string& id) {
  if (!note.is_object()) return false;
  const auto found = note.find("id");
  return found != note.end() && found->is_string() && found->get_ref<const std::string&>() == id;
}

json::iterator first_with_id(json& list, const std::string& id) {
  return std::find_if(list.begin(), list.end(), [&](const json& note) { return has_id(note, id); });
}

// The marks another window saved since the caller read the note: those the store holds and the
// caller's copy (`base`) did not. A form that edits a note while a widget raises its reminder
// keeps the widget's mark.
void keep_marks_made_elsewhere(json& note, const json& old, const json& base) {
  const auto old_remind = old.find("remind");
  if (old_remind == old.end() || !old_remind->is_object() || !old_remind->contains("notified")) return;
  const json& stored = (*old_remind)["notified"];
  auto remind = note.find("remind");
  if (!stored.is_object() || remind == note.end() || !remind->is_object()) return;
  std::set<std::string> seen;
  for (const auto& key : base)
    if (key.is_string()) seen.insert(key.get<std::string>());
  json& notified = (*remind)["notified"];
  if (!notified.is_object()) notified = json::object();
  for (const auto& [key, value] : stored.items())
    if (value == true && !seen.contains(key) && !notified.contains(key)) notified[key] = true;
}

// One change of a list of notes, in place. Answers false when it finds nothing to change, fills
// `told` with what other copies of the list need to follow it and `where` with the notes it touched.
Result<bool> apply_note_change(json& list, json& args, json& told, KeyValueStore::ListEdit& where) {
  using Kind = KeyValueStore::ListEdit::Kind;
  const json* op_field = find_field(args, "op");
  if (!op_field || !op_field->is_string()) return fail("plugin:store|change needs a text argument `op`");
  const std::string op = op_field->get<std::string>();
  if (op == "all") {
    json* value = args.contains("value") ? &args["value"] : nullptr;
    if (!value || !value->is_array()) return fail("plugin:store|change `all` needs a list `value`");
    if (auto deep = within_store_depth(*value, 1); !deep) return fail(deep.error());
    list = std::move(*value);
    told = {{"op", "all"}};
    return true;
  }
  // A list made here is new to the store as a whole.
  const bool was_list = list.is_array();
  if (!was_list) list = json::array();
  if (op == "append") {
    json* note = args.contains("note") ? &args["note"] : nullptr;
    if (!note || !note->is_object()) return fail("plugin:store|change `append` needs an object `note`");
    if (auto deep = within_store_depth(*note, 2); !deep) return fail(deep.error());
    told = {{"op", "append"}, {"note", *note}};
    list.push_back(std::move(*note));
    if (was_list) where.kind = Kind::appended;
    return true;
  }
  auto id = id_of(args, op);
  if (!id) return fail(id.error());
  if (op == "remove") {
    auto& items = list.get_ref<json::array_t&>();
    const auto with_id = [&](const json& note) { return has_id(note, id.value()); };
    std::vector<std::size_t> removed;
    for (std::size_t index = 0; index < items.size(); ++index)
      if (with_id(items[index])) removed.push_back(index);
    if (removed.empty()) return false;
    std::erase_if(items, with_id);
    told = {{"op", "remove"}, {"id", id.value()}};
    where = {Kind::removed, std::move(removed)};
    return true;
  }
  if (op != "update" && op != "mark") return fail("plugin:store|change: unknown `op` " + op);
  auto found = first_with_id(list, id.value());
  if (found == list.end()) {
    told = {{"op", op}, {"id", id.value()}, {"found", false}};
    return false;
  }
  json note = *found;
  if (op == "mark") {
    const json* key = find_field(args, "date");
    if (!key || !key->is_string()) return fail("plugin:store|change `mark` needs a text argument `date`");
    // A reminder taken away meanwhile is left as it is.
    auto remind = note.find("remind");
    if (remind == note.end() || !remind->is_object()) return false;
    json& notified = (*remind)["notified"];
    if (!notified.is_object()) notified = json::object();
    notified[key->get<std::string>()] = true;
  } else {
    const json* patch = find_field(args, "patch");
    if (!patch || !patch->is_object()) return fail("plugin:store|change `update` needs an object `patch`");
    // The patch's fields replace the note's whole; null takes a field away.
    for (const auto& [field, value] : patch->items()) {
      if (value.is_null())
        note.erase(field);
      else
        note[field] = value;
    }
    if (const json* base = find_field(args, "baseMarks"); base && base->is_array())
      keep_marks_made_elsewhere(note, *found, *base);
  }
  note["updatedAt"] = now_ms();
  if (auto deep = within_store_depth(note, 2); !deep) return fail(deep.error());
  told = {{"op", "update"}, {"id", id.value()}, {"note", note}};
  *found = std::move(note);
  where = {Kind::replaced, {static_cast<std::size_t>(found - list.begin())}};
  return true;
}

// A reminder's mark outlives a write that fails: undone, it would have every window raise the
// reminder again, and each raising's mark fail again in turn. The store keeps it until a write
// takes it into the file.
KeyValueStore::Edit held_edit(const json& args) {
  const json* op = find_field(args, "op");
  if (!op || *op != "mark") return nullptr;
  return [mark = args](json& list, KeyValueStore::ListEdit& where) {
    json sent = mark;
    json told;
    return apply_note_change(list, sent, told, where);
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
      key.value(),
      [&](json& value, KeyValueStore::ListEdit& where) { return apply_note_change(value, call.args, told, where); },
      answer_when_stored(shared, call.app, ticket, key.value(), &store), held_edit(call.args));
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
  if (const json* token = find_field(call.args, "token"); token && token->is_string()) event["token"] = *token;
  state.waiting.emplace(ticket, ServiceState::Waiting{std::move(call.responder), std::move(event)});
}

void answer_open(Responder& responder, const Result<std::uint32_t>& rid) {
  if (!rid) return responder.reject(rid.error());
  responder.resolve(rid.value());
}

// Opens the store of `path` and answers its number, now or once the early read of its file ends.
void open_store(ServiceState& state, const std::filesystem::path& path, WaitingLoad load) {
  if (auto rid = state.registry.find(path)) return load.responder.resolve(*rid);
  if (!state.early || state.early->path != path.lexically_normal())
    return answer_open(load.responder,
                       state.registry.load(path, read_notes_file(path), load.defaults, load.autosave_delay));
  if (!state.early->file) return state.early->waiting.push_back(std::move(load));
  auto file = std::move(*state.early->file);
  auto waiting = std::move(state.early->waiting);
  state.early.reset();
  answer_open(load.responder, state.registry.load(path, std::move(file), load.defaults, load.autosave_delay));
  // Later callers share the store as opened by the first, or read the file again when it failed.
  for (auto& later : waiting) open_store(state, path, std::move(later));
}

void read_early(const std::shared_ptr<ServiceState>& shared, const AppHandle& app) {
  auto folder = app->app_data_dir();
  // Without a folder the page's own `load` says why.
  if (!folder) return;
  auto path = (folder.value() / kNotesFile).lexically_normal();
  shared->early = EarlyRead{path, std::nullopt, {}};
  std::weak_ptr<ServiceState> weak = shared;
  try {
    shared->reader = std::thread([weak, app, path] {
      // Held by a shared pointer: the posted task is copied, the notes are not.
      // The page's first `get` takes the list as written out here.
      auto file = std::make_shared<Result<KeyValueStore::File>>(read_notes_file(path, answer_text));
      (void)app->post([weak, path, file] {
        auto state = weak.lock();
        if (!state || !state->early || state->early->path != path) return;
        state->early->file = std::move(*file);
        auto waiting = std::move(state->early->waiting);
        for (auto& load : waiting) open_store(*state, path, std::move(load));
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
    auto file = store_file(*call.app, args);
    if (!file) return responder.reject(file.error());
    if (command == "get_store") {
      const auto rid = registry.find(file.value());
      return responder.resolve(rid ? json(*rid) : json(nullptr));
    }
    auto delay = autosave_delay(args);
    if (!delay) return responder.reject(delay.error());
    auto defaults = args.contains("defaults") ? std::move(args["defaults"]) : json::object();
    return open_store(state, file.value(), {std::move(responder), std::move(defaults), delay.value()});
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
      // The list of notes is megabytes: the store writes it out of its own copy, once per change.
      auto entry = store->get_text(key.value(), answer_text);
      return responder.resolve_text("{\"exists\":" + std::string(entry.exists ? "true" : "false") +
                                    ",\"revision\":" + std::to_string(entry.revision) +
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
  if (command == "reload") return answer_status(responder, store->reload(read_notes_file(store->path())));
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

PluginService store_service() {
  // Commands run on the main thread only, so the registry needs no lock of its own.
  auto state = std::make_shared<ServiceState>();
  return {"store", [state](PluginCall& call) { handle(state, call); },
          [state](const AppHandle& app) { read_early(state, app); }, [state] { state->registry.save_all(); }};
}

}  // namespace qev::platform
