#include "notes/note_changes.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qev::notes {

using nlohmann::json;

namespace {

// The one store file the pages use; settings.json and the rest of the folder have their own commands.
constexpr char kNotesFile[] = "notes.json";
// The key that holds the list of notes.
constexpr char kNotesKey[] = "notes";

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

double updated_at(const json& note) {
  const auto when = note.is_object() ? note.find("updatedAt") : note.end();
  return when != note.end() && when->is_number() ? when->get<double>() : 0;
}

std::string title_of(const json& note) {
  const auto title = note.is_object() ? note.find("title") : note.end();
  return title != note.end() && title->is_string() ? title->get<std::string>() : "";
}

// What pages are told of a note whose version from the other side was replaced: which side's was
// `kept` ("program" or "file") and both titles.
json replaced_note(const json& kept, const json& other, const char* side) {
  return {{"id", kept.is_object() ? kept.value("id", json(nullptr)) : json(nullptr)},
          {"title", title_of(kept)},
          {"replacedTitle", title_of(other)},
          {"kept", side}};
}

bool changed_later(const json& note, const json& held) {
  const auto when = note.find("updatedAt");
  const auto held_when = held.find("updatedAt");
  return when != note.end() && held_when != held.end() && when->is_number() && held_when->is_number() &&
         when->get<double>() > held_when->get<double>();
}

// A restored backup's notes, in one change however many there are, so that the store refuses the
// whole of a merge it could not keep rather than the notes past its limit, and writes it once. A
// note of an id that the list does not hold is added as it is; one of an id that it holds replaces
// the held note when it was changed later (a larger `updatedAt`), keeps the held note's body and
// reminder when it has none and the marks of the held reminder, and takes the time of the merge. Every note is compared
// with the list as it was before the merge: the page sends one note per id.
Result<bool> merge_notes(store::KeyValueStore::List& list, json& args, json& told) {
  json* notes = args.contains("notes") ? &args["notes"] : nullptr;
  if (!notes || !notes->is_array()) return fail("plugin:store|change `merge` needs a list `notes`");
  for (const auto& note : *notes) {
    const auto id = note.is_object() ? note.find("id") : note.end();
    if (!note.is_object() || id == note.end() || !id->is_string())
      return fail("plugin:store|change `merge` needs notes with a text `id`");
  }
  if (auto deep = store::within_store_depth(*notes, 1); !deep) return fail(deep.error());
  list.make_list();
  // The first note of each id, the one `update` changes.
  std::unordered_map<std::string, std::size_t> held;
  held.reserve(list.size());
  for (std::size_t index = 0; index < list.size(); ++index)
    if (const auto& id = list.id(index)) held.try_emplace(*id, index);
  const std::size_t before = list.size();
  std::set<std::size_t> replaced;
  const double now = now_ms();
  for (auto& note : notes->get_ref<json::array_t&>()) {
    const auto found = held.find(note["id"].get_ref<const std::string&>());
    if (found == held.end()) {
      list.append(std::move(note));
      continue;
    }
    json old = list.element(found->second);
    if (!changed_later(note, old)) continue;
    // A reminder raised here is not raised again for a backup that did not know of it.
    keep_marks_made_elsewhere(note, old, json::array());
    for (const char* kept : {"body", "remind"})
      if (!note.contains(kept) && old.contains(kept)) note[kept] = std::move(old[kept]);
    note["updatedAt"] = now;
    list.replace(found->second, std::move(note));
    replaced.insert(found->second);
  }
  const std::size_t added = list.size() - before;
  if (added == 0 && replaced.empty()) return false;
  // Every other copy of the list reads it again: the change is as large as the backup.
  told = {{"op", "all"}, {"added", added}, {"updated", replaced.size()}};
  return true;
}

// One change of a list of notes, in place. Answers false when it finds nothing to change, and fills
// `told` with what other copies of the list need to follow it.
Result<bool> apply_note_change(store::KeyValueStore::List& list, json& args, json& told) {
  const json* op_field = find_field(args, "op");
  if (!op_field || !op_field->is_string()) return fail("plugin:store|change needs a text argument `op`");
  const std::string op = op_field->get<std::string>();
  if (op == "all") {
    json* value = args.contains("value") ? &args["value"] : nullptr;
    if (!value || !value->is_array()) return fail("plugin:store|change `all` needs a list `value`");
    if (auto deep = store::within_store_depth(*value, 1); !deep) return fail(deep.error());
    list.assign(std::move(*value));
    told = {{"op", "all"}};
    return true;
  }
  list.make_list();
  if (op == "append") {
    json* note = args.contains("note") ? &args["note"] : nullptr;
    if (!note || !note->is_object()) return fail("plugin:store|change `append` needs an object `note`");
    if (auto deep = store::within_store_depth(*note, 2); !deep) return fail(deep.error());
    told = {{"op", "append"}, {"note", *note}};
    list.append(std::move(*note));
    return true;
  }
  if (op == "merge") return merge_notes(list, args, told);
  auto id = id_of(args, op);
  if (!id) return fail(id.error());
  if (op == "remove") {
    std::vector<std::size_t> removed;
    for (std::size_t index = 0; index < list.size(); ++index)
      if (list.id(index) == id.value()) removed.push_back(index);
    if (removed.empty()) return false;
    list.remove(removed);
    told = {{"op", "remove"}, {"id", id.value()}};
    return true;
  }
  if (op != "update" && op != "mark") return fail("plugin:store|change: unknown `op` " + op);
  const auto found = list.find(id.value());
  if (!found) {
    told = {{"op", op}, {"id", id.value()}, {"found", false}};
    return false;
  }
  const json stored = list.element(*found);
  json note = stored;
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
      keep_marks_made_elsewhere(note, stored, *base);
  }
  // An edit made on a copy of the note older than the stored one (another program changed it since
  // the form opened) replaces that version: the later change wins, and the page names the note.
  bool replaced_other = false;
  if (const json* base_time = find_field(args, "baseUpdatedAt"); base_time && base_time->is_number())
    replaced_other = updated_at(stored) != base_time->get<double>();
  note["updatedAt"] = now_ms();
  if (auto deep = store::within_store_depth(note, 2); !deep) return fail(deep.error());
  told = {{"op", "update"}, {"id", id.value()}, {"note", note}};
  if (replaced_other) told["replaced"] = json::array({replaced_note(note, stored, "program")});
  list.replace(*found, std::move(note));
  return true;
}

// What names a note in a list for the merge: its id, or for a note without one (or a second of the
// same id) its whole text, so that only the same record is taken for it.
std::vector<std::string> merge_keys(const json& list) {
  std::vector<std::string> keys;
  std::set<std::string> seen;
  keys.reserve(list.size());
  for (const auto& note : list) {
    const auto id = note.is_object() ? note.find("id") : note.end();
    std::string key = id != note.end() && id->is_string() ? "i" + id->get<std::string>() : "";
    if (key.empty() || !seen.insert(key).second) key = "t" + note.dump();
    keys.push_back(std::move(key));
  }
  return keys;
}

std::unordered_map<std::string, const json*> by_key(const json& list, const std::vector<std::string>& keys) {
  std::unordered_map<std::string, const json*> notes;
  notes.reserve(keys.size());
  for (std::size_t index = 0; index < keys.size(); ++index) notes.try_emplace(keys[index], &list[index]);
  return notes;
}

// The notes list as the program changed it (`ours`) laid over the file's (`theirs`), note by note,
// against what the program last read or wrote (`base`): a note changed on one side only keeps that
// change, one added on either side is kept, one removed on one side and left alone on the other
// goes, and one changed on both sides keeps the version changed later (the program's on a tie), with
// the reminder marks of both. `told` names the notes whose other version was replaced.
void merge_note_lists(const std::string& key, const json& base, json& ours, const json& theirs, json& told) {
  if (key != kNotesKey || !ours.is_array() || !theirs.is_array()) return;
  const json base_list = base.is_array() ? base : json::array();
  const auto base_keys = merge_keys(base_list);
  const auto our_keys = merge_keys(ours);
  const auto their_keys = merge_keys(theirs);
  const auto was = by_key(base_list, base_keys);
  const auto mine = by_key(ours, our_keys);
  const auto file = by_key(theirs, their_keys);
  const auto find = [](const auto& notes, const std::string& name) -> const json* {
    const auto found = notes.find(name);
    return found == notes.end() ? nullptr : found->second;
  };
  json merged = json::array();
  json replaced = told.contains("replaced") ? told["replaced"] : json::array();
  for (std::size_t index = 0; index < theirs.size(); ++index) {
    const json& their_note = theirs[index];
    const json* old = find(was, their_keys[index]);
    const json* my_note = find(mine, their_keys[index]);
    if (!my_note) {
      // Removed here: gone, unless the other program changed it meanwhile.
      if (!old || *old != their_note) merged.push_back(their_note);
      continue;
    }
    if (*my_note == their_note || (old && *my_note == *old)) {
      merged.push_back(their_note);
      continue;
    }
    if (old && their_note == *old) {
      merged.push_back(*my_note);
      continue;
    }
    const bool theirs_later = updated_at(their_note) > updated_at(*my_note);
    json kept = theirs_later ? their_note : *my_note;
    const json& other = theirs_later ? *my_note : their_note;
    // A reminder raised on either side is not raised again.
    keep_marks_made_elsewhere(kept, other, json::array());
    replaced.push_back(replaced_note(kept, other, theirs_later ? "file" : "program"));
    merged.push_back(std::move(kept));
  }
  for (std::size_t index = 0; index < ours.size(); ++index) {
    if (file.contains(our_keys[index])) continue;
    const json* old = find(was, our_keys[index]);
    // Added here, or changed here while the other program removed it: kept.
    if (!old || *old != ours[index]) merged.push_back(ours[index]);
  }
  if (!replaced.empty()) told["replaced"] = std::move(replaced);
  ours = std::move(merged);
}

}  // namespace

store::StoreRules store_rules() {
  return {
      kNotesFile,
      "id",
      // Refused like a file that cannot be read when its `notes` is not a list: the pages would show
      // no notes, and the first change would put a list in place of the user's value.
      [](const store::KeyValueStore::Document& document) -> Status {
        const auto notes = document.find(kNotesKey);
        if (notes != document.end() && !notes->second.is_list) return fail("`notes` does not hold a list");
        return {};
      },
      apply_note_change,
      // A reminder's mark outlives a write that fails: undone, it would have every window raise the
      // reminder again, and each raising's mark fail again in turn. The store keeps it until a write
      // takes it into the file.
      [](const json& args) {
        const json* op = find_field(args, "op");
        return op && *op == "mark";
      },
      merge_note_lists,
  };
}

}  // namespace qev::notes
