#include "store/key_value_store.hpp"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <iostream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/bounded_json.hpp"
#include "base/canonical_json.hpp"
#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "store/element_text.hpp"

namespace qev::store {

using nlohmann::json;
namespace fs = std::filesystem;
using Document = KeyValueStore::Document;
using Element = KeyValueStore::Element;
using Value = KeyValueStore::Value;

namespace {

constexpr auto kWholeFloats = base::WholeFloats::as_integer;
// The document's keys sit one level in, and its lists' elements two.
constexpr std::size_t kElementIndent = 4;

std::string answer_of(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

// An element's text, made from its value when it has none yet. Under the store's lock.
const std::string& made_text(Element& element) {
  if (element.text.empty()) {
    element.text = base::canonical_element_text(element.value, kWholeFloats);
    element.value = nullptr;
    element.valid_utf8 = base::first_invalid_utf8(element.text) == std::string_view::npos;
  }
  return element.text;
}

json element_json(const Element& element) {
  if (element.text.empty()) return element.value;
  // A text the store made or vouched for.
  return json::parse(element.text);
}

bool same_element(const Element& one, const Element& other) {
  if (!one.text.empty() && !other.text.empty()) return one.text == other.text;
  return element_json(one) == element_json(other);
}

bool same_value(const Value* one, const Value* other) {
  if (one == other) return true;
  if (!one || !other || one->is_list != other->is_list) return false;
  if (!one->is_list) return one->other == other->other;
  if (one->elements.size() != other->elements.size()) return false;
  for (std::size_t index = 0; index < one->elements.size(); ++index) {
    const auto& mine = one->elements[index];
    const auto& theirs = other->elements[index];
    if (mine != theirs && !same_element(*mine, *theirs)) return false;
  }
  return true;
}

const Value* value_in(const Document& document, const std::string& key) {
  const auto found = document.find(key);
  return found == document.end() ? nullptr : &found->second;
}

using Put = std::function<Status(std::string_view)>;

// The file's text of `document`, in the order of its bytes, handed part by part to `put`: the
// elements' texts as they are kept, the rest made here into `made`, which keeps them for the writer.
Status document_parts(const Document& document, const Put& put, std::deque<std::string>& made) {
  if (document.empty()) return put("{}");
  bool first = true;
  for (const auto& [key, value] : document) {
    std::string& head = made.emplace_back(first ? "{\n  " : ",\n  ");
    first = false;
    base::append_canonical_text(head, json(key), 1, kWholeFloats);
    head += ": ";
    if (!value.is_list) {
      base::append_canonical_text(head, value.other, 1, kWholeFloats);
    } else if (value.elements.empty()) {
      head += "[]";
    } else {
      head += "[\n    ";
      if (auto sent = put(head); !sent) return sent;
      for (std::size_t index = 0; index < value.elements.size(); ++index) {
        if (index > 0)
          if (auto sent = put(",\n    "); !sent) return sent;
        const Element& element = *value.elements[index];
        if (element.text.empty()) {
          std::string& text = made.emplace_back();
          base::append_canonical_text(text, element.value, 2, kWholeFloats);
          if (auto sent = put(text); !sent) return sent;
        } else if (auto sent = put(element.text); !sent) {
          return sent;
        }
      }
      if (auto sent = put("\n  ]"); !sent) return sent;
      continue;
    }
    if (auto sent = put(head); !sent) return sent;
  }
  return put("\n}");
}

void document_text(const Document& document, std::string& out) {
  out.clear();
  std::deque<std::string> made;
  (void)document_parts(
      document,
      [&out](std::string_view part) {
        out += part;
        return Status{};
      },
      made);
}

// The defaults with the top-level keys of the file's document (none: there is no file) laid over them.
Document over_defaults(const Document& defaults, std::optional<Document> file) {
  Document document = defaults;
  if (file)
    for (auto& [key, value] : *file) document[key] = std::move(value);
  return document;
}

Document document_of_json(json object, std::string_view id_field) {
  Document document;
  if (!object.is_object()) return document;
  for (auto& [key, value] : object.items()) document.emplace(key, KeyValueStore::value_of(std::move(value), id_field));
  return document;
}

// A file's text as a document: cut into its elements' texts straight from the bytes, or, for a text
// that quick reading does not vouch for, through the full reader, which also words every refusal.
Result<Document> document_of_text(std::string_view text, std::string_view id_field) {
  if (base::first_invalid_utf8(text) == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF"))
    if (auto members = split_object_text(text, id_field)) {
      Document document;
      bool read = true;
      for (auto& member : *members) {
        Value value;
        value.is_list = member.is_list;
        if (member.is_list) {
          value.elements.reserve(member.elements.size());
          for (auto& element : member.elements)
            value.elements.push_back(
                std::make_shared<Element>(Element{std::move(element.text), nullptr, std::move(element.id), true}));
        } else if (auto parsed = base::parse_json_bounded(member.value)) {
          value.other = std::move(parsed).value();
        } else {
          read = false;
          break;
        }
        document.emplace(std::move(member.key), std::move(value));
      }
      if (read) return document;
    }
  auto parsed = base::parse_json_text(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed.value().is_object()) return fail("the file does not hold a JSON object");
  Document document = document_of_json(std::move(parsed).value(), id_field);
  for (auto& [key, value] : document)
    for (auto& element : value.elements) made_text(*element);
  return document;
}

// Levels of arrays and objects, counted without recursion (a value from a page is bounded, not small).
std::size_t nesting_depth(const json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

Status within_store_depth(const json& value, std::size_t level) {
  if (nesting_depth(value) + level > base::kMaxJsonDepth)
    return fail("the value nests deeper than " + std::to_string(base::kMaxJsonDepth) +
                " levels in the store; nothing was stored");
  return {};
}

KeyValueStore::Piece KeyValueStore::piece_of(json value, std::string_view id_field) {
  auto piece = std::make_shared<Element>();
  if (!id_field.empty() && value.is_object())
    if (const auto id = value.find(std::string(id_field)); id != value.end() && id->is_string())
      piece->id = id->get<std::string>();
  piece->value = std::move(value);
  return piece;
}

json KeyValueStore::json_of(const Value& value) {
  if (!value.is_list) return value.other;
  json list = json::array();
  auto& items = list.get_ref<json::array_t&>();
  items.reserve(value.elements.size());
  for (const auto& element : value.elements) items.push_back(element_json(*element));
  return list;
}

KeyValueStore::Value KeyValueStore::value_of(json value, std::string_view id_field) {
  Value held;
  if (!value.is_array()) {
    held.other = std::move(value);
    return held;
  }
  held.is_list = true;
  auto& items = value.get_ref<json::array_t&>();
  held.elements.reserve(items.size());
  for (auto& element : items) held.elements.push_back(piece_of(std::move(element), id_field));
  return held;
}

void KeyValueStore::List::make_list() {
  if (value_->is_list) return;
  *value_ = Value{true, {}, nullptr};
}

std::optional<std::size_t> KeyValueStore::List::find(std::string_view id) const {
  const auto& elements = value_->elements;
  for (std::size_t index = 0; index < elements.size(); ++index)
    if (elements[index]->id && *elements[index]->id == id) return index;
  return std::nullopt;
}

json KeyValueStore::List::element(std::size_t index) const { return element_json(*value_->elements[index]); }

void KeyValueStore::List::replace(std::size_t index, json element) {
  value_->elements[index] = piece_of(std::move(element), id_field_);
}

void KeyValueStore::List::append(json element) {
  make_list();
  value_->elements.push_back(piece_of(std::move(element), id_field_));
}

void KeyValueStore::List::remove(const std::vector<std::size_t>& indices) {
  auto& elements = value_->elements;
  for (auto index = indices.rbegin(); index != indices.rend(); ++index)
    if (*index < elements.size()) elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(*index));
}

void KeyValueStore::List::assign(json value) { *value_ = value_of(std::move(value), id_field_); }

Result<KeyValueStore::File> KeyValueStore::read_file(const fs::path& path, std::string_view id_field) {
  auto stamp = base::file_stamp(path);
  if (!stamp) return fail(stamp.error());
  auto text = base::read_regular_file_if_there(path, kStoreFileLimit);
  if (!text) return fail(text.error());
  if (!text.value()) return File{};
  auto document = document_of_text(*text.value(), id_field);
  if (!document) return fail(path.string() + ": " + document.error());
  return File{std::move(text).value(), std::move(document).value(), stamp.value()};
}

Result<std::unique_ptr<KeyValueStore>> KeyValueStore::open(fs::path path, json defaults,
                                                           std::chrono::milliseconds autosave_delay,
                                                           std::string id_field) {
  auto file = read_file(path, id_field);
  return open(std::move(path), std::move(file), std::move(defaults), autosave_delay, std::move(id_field));
}

Result<std::unique_ptr<KeyValueStore>> KeyValueStore::open(fs::path path, Result<File> file, json defaults,
                                                           std::chrono::milliseconds autosave_delay,
                                                           std::string id_field) {
  if (!file) return fail(file.error());
  Document defaults_document = document_of_json(std::move(defaults), id_field);
  for (auto& [key, value] : defaults_document)
    for (auto& element : value.elements) made_text(*element);
  auto stored = std::move(file.value().document);
  Document document = over_defaults(defaults_document, stored);
  // The text read is not kept: what the file holds is known by its elements' texts.
  file.value().text.reset();
  try {
    return std::unique_ptr<KeyValueStore>(new KeyValueStore(std::move(path), std::move(defaults_document),
                                                            std::move(document), std::move(stored), file.value().stamp,
                                                            autosave_delay, std::move(id_field)));
  } catch (const std::system_error& error) {
    // Without its writer the store could not keep its promise to autosave: the open fails instead.
    return fail(std::string("failed to spawn thread: ") + error.what());
  }
}

KeyValueStore::KeyValueStore(fs::path path, Document defaults, Document document, std::optional<Document> stored,
                             std::optional<base::FileStamp> stamp, std::chrono::milliseconds autosave_delay,
                             std::string id_field)
    : path_(std::move(path)),
      defaults_(std::move(defaults)),
      autosave_delay_(autosave_delay),
      id_field_(std::move(id_field)),
      document_(std::move(document)),
      stored_(std::move(stored)),
      seen_stamp_(stamp) {
  // The text the file was read from is gone, and the parts of it that were freed with it may sit in
  // the allocator's pools for good.
  ::malloc_trim(0);
  writer_ = std::thread([this] { writer_loop(); });
}

KeyValueStore::~KeyValueStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

KeyValueStore::Entry KeyValueStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = document_.find(key);
  if (found == document_.end()) return {false, nullptr, revision_};
  return {true, json_of(found->second), revision_};
}

KeyValueStore::TextEntry KeyValueStore::get_text(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = document_.find(key);
  if (found == document_.end()) return {false, {}, revision_};
  const Value& value = found->second;
  if (!value.is_list) return {true, answer_of(value.other), revision_};
  std::size_t size = 2 + value.elements.size();
  for (const auto& element : value.elements) size += element->text.size();
  TextEntry entry{true, {}, revision_};
  // Escaped letters outside ASCII take more room than they do in the file.
  entry.text.reserve(size + size / 4);
  entry.text += '[';
  for (std::size_t index = 0; index < value.elements.size(); ++index) {
    if (index > 0) entry.text += ',';
    const Element& element = *value.elements[index];
    if (element.text.empty())
      entry.text += answer_of(element.value);
    else
      append_answer_text(element.text, entry.text);
  }
  entry.text += ']';
  return entry;
}

Status KeyValueStore::set(const std::string& key, json value, std::optional<std::uint64_t> expected_revision) {
  std::lock_guard lock(mutex_);
  if (problem_) return fail(*problem_);
  if (expected_revision && *expected_revision != revision_) return fail(kStoreChangedText);
  // The document is one level above its values; the file must stay one the reader takes back.
  if (auto deep = within_store_depth(value, 1); !deep) return deep;
  document_[key] = value_of(std::move(value), id_field_);
  unmade_ = true;
  changed_locked();
  return {};
}

bool KeyValueStore::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return document_.contains(key);
}

bool KeyValueStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (document_.erase(key) == 0) return false;
  changed_locked();
  return true;
}

std::vector<std::string> KeyValueStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [key, value] : document_) names.push_back(key);
  return names;
}

json KeyValueStore::values() const {
  std::lock_guard lock(mutex_);
  json list = json::array();
  for (const auto& [key, value] : document_) list.push_back(json_of(value));
  return list;
}

json KeyValueStore::entries() const {
  std::lock_guard lock(mutex_);
  json list = json::array();
  for (const auto& [key, value] : document_) list.push_back(json::array({key, json_of(value)}));
  return list;
}

std::size_t KeyValueStore::length() const {
  std::lock_guard lock(mutex_);
  return document_.size();
}

void KeyValueStore::clear() {
  std::lock_guard lock(mutex_);
  document_.clear();
  changed_locked();
}

void KeyValueStore::reset() {
  std::lock_guard lock(mutex_);
  document_ = defaults_;
  changed_locked();
}

Status KeyValueStore::reload(Result<File> file) {
  if (!file) return fail(file.error());
  Document document = over_defaults(defaults_, file.value().document);
  std::lock_guard lock(mutex_);
  document_ = std::move(document);
  stored_ = std::move(file.value().document);
  seen_stamp_ = file.value().stamp;
  problem_.reset();
  stored_revision_ = ++revision_;
  // A mark the file never took is still not to be undone by reading the file again.
  redo_held_locked();
  return {};
}

Result<std::optional<std::uint64_t>> KeyValueStore::change(const std::string& key, const Edit& edit, Done done,
                                                           Edit held) {
  std::lock_guard lock(mutex_);
  // A file another program left unreadable is not written over.
  if (problem_) return fail(*problem_);
  auto edited = edit_locked(key, edit);
  if (!edited) return fail(edited.error());
  if (!edited.value()) return std::optional<std::uint64_t>{};
  ++revision_;
  write_now_ = true;
  if (done) waiting_.emplace_back(revision_, std::move(done));
  if (held) held_.push_back({key, std::move(held), revision_});
  wake_.notify_all();
  return std::optional<std::uint64_t>{revision_};
}

Result<bool> KeyValueStore::edit_locked(const std::string& key, const Edit& edit) {
  const bool was_absent = !document_.contains(key);
  Value& value = document_[key];
  List list(value, id_field_);
  auto edited = edit(list);
  // New elements bring their values; the store's thread makes their texts.
  unmade_ = true;
  if ((!edited || !edited.value()) && was_absent && !value.is_list && value.other.is_null()) document_.erase(key);
  return edited;
}

void KeyValueStore::redo_held_locked() {
  bool changed = false;
  std::erase_if(held_, [&](const Held& held) {
    auto edited = edit_locked(held.key, held.edit);
    changed = changed || (edited && edited.value());
    return !edited || !edited.value();
  });
  if (!changed) return;
  // Not armed for a write: it goes with the next change, which the file may take.
  ++revision_;
  for (auto& held : held_) held.revision = revision_;
}

void KeyValueStore::write_soon(Done done) {
  std::lock_guard lock(mutex_);
  write_now_ = true;
  if (done) waiting_.emplace_back(revision_, std::move(done));
  wake_.notify_all();
}

std::uint64_t KeyValueStore::revision() const {
  std::lock_guard lock(mutex_);
  return revision_;
}

void KeyValueStore::watch(Outside outside) {
  {
    std::lock_guard lock(mutex_);
    outside_ = std::move(outside);
  }
  wake_.notify_all();
}

std::optional<std::string> KeyValueStore::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

bool KeyValueStore::unwritten() const {
  std::lock_guard lock(mutex_);
  return revision_ != stored_revision_;
}

Document KeyValueStore::stored_document_locked() const { return over_defaults(defaults_, stored_); }

Status KeyValueStore::take_up_file(bool settled) {
  Outside outside;
  std::optional<base::FileStamp> seen;
  {
    std::lock_guard lock(mutex_);
    if (!outside_.read) return {};
    outside = outside_;
    seen = seen_stamp_;
  }
  auto stamp = base::file_stamp(path_);
  // A file that cannot even be looked at is as unreadable as one that is not JSON.
  std::optional<std::string> problem;
  if (!stamp) problem = stamp.error();
  if (stamp && stamp.value() == seen) {
    glanced_stamp_ = stamp.value();
    std::lock_guard lock(mutex_);
    if (problem_) return fail(*problem_);
    return {};
  }
  if (stamp && !stamp.value()) {
    // Gone: the next write puts it back. Nothing of it is taken, but a file that did not read is no
    // longer there to be kept.
    glanced_stamp_ = stamp.value();
    std::uint64_t revision = 0;
    {
      std::lock_guard lock(mutex_);
      seen_stamp_.reset();
      if (!problem_) return {};
      problem_.reset();
      revision = bump_unwritten_locked();
    }
    outside.taken(revision, {{"op", "all"}});
    return {};
  }
  if (stamp && settled && glanced_stamp_ != stamp.value()) {
    // Seen changing: looked at again next time, once the other program is likely done with it.
    glanced_stamp_ = stamp.value();
    return {};
  }
  glanced_stamp_ = stamp ? stamp.value() : std::optional<base::FileStamp>{};
  Result<File> file = problem ? Result<File>(fail(*problem)) : outside.read(path_);
  if (file && !file.value().text) return {};  // gone meanwhile: the next look sees it so
  if (!file) {
    std::uint64_t revision = 0;
    {
      std::lock_guard lock(mutex_);
      if (stamp) seen_stamp_ = stamp.value();
      if (problem_ == file.error()) return fail(file.error());
      problem_ = file.error();
      revision = bump_unwritten_locked();
    }
    outside.taken(revision, {{"op", "all"}, {"problem", file.error()}});
    return fail(file.error());
  }
  std::optional<std::uint64_t> recovered;
  {
    std::lock_guard lock(mutex_);
    bool same_text = false;
    if (stored_) {
      std::string stored_text;
      document_text(*stored_, stored_text);
      same_text = stored_text == *file.value().text;
    }
    if (same_text) {
      // The same text (touched, or written back as it was): nothing to take up.
      seen_stamp_ = file.value().stamp;
      if (!problem_) return {};
      problem_.reset();
      recovered = bump_unwritten_locked();
    }
  }
  if (recovered) {
    outside.taken(*recovered, {{"op", "all"}});
    return {};
  }
  file.value().text.reset();
  json told = {{"op", "all"}};
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(mutex_);
    Document theirs = over_defaults(defaults_, file.value().document);
    bool ours_kept = false;
    merge_file_locked(stored_document_locked(), std::move(theirs), told, ours_kept);
    stored_ = std::move(file.value().document);
    seen_stamp_ = file.value().stamp;
    problem_.reset();
    const bool was_written = revision_ == stored_revision_;
    revision = ++revision_;
    if (!ours_kept && was_written) {
      stored_revision_ = revision_;
    } else if (ours_kept && settled) {
      // What the store had that the file has not goes into it with a write, now.
      write_now_ = true;
      wake_.notify_all();
    }
  }
  // Merged notes come as values: their texts are made here, a turn at a time.
  make_texts_before_write();
  outside.taken(revision, std::move(told));
  return {};
}

std::uint64_t KeyValueStore::bump_unwritten_locked() {
  const bool was_written = revision_ == stored_revision_;
  ++revision_;
  if (was_written) stored_revision_ = revision_;
  return revision_;
}

void KeyValueStore::merge_file_locked(const Document& base, Document theirs, json& told, bool& ours_kept) {
  Document& ours = document_;
  std::vector<std::string> keys;
  for (const Document* document : std::initializer_list<const Document*>{&ours, &theirs, &base})
    for (const auto& [key, value] : *document)
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  bool parsed = false;
  for (const auto& key : keys) {
    const Value* mine = value_in(ours, key);
    const Value* file = value_in(theirs, key);
    const Value* was = value_in(base, key);
    // Unchanged here, or changed alike: the file's.
    if (same_value(mine, was) || same_value(mine, file)) continue;
    if (!mine) {
      // Taken away here, changed in the file: the change is kept.
      if (!same_value(file, was)) continue;
      theirs.erase(key);
      ours_kept = true;
      continue;
    }
    Value kept = std::move(ours[key]);
    if (file && !same_value(file, was) && outside_.merge) {
      // Changed on both sides, which is rare: the rule works on the values read whole, dropped after.
      json mine_json = json_of(kept);
      outside_.merge(key, was ? json_of(*was) : json(nullptr), mine_json, json_of(*file), told);
      kept = value_of(std::move(mine_json), id_field_);
      unmade_ = true;
      parsed = true;
    }
    if (!file || !same_value(&kept, file)) ours_kept = true;
    theirs[key] = std::move(kept);
  }
  ours = std::move(theirs);
  if (parsed) ::malloc_trim(0);
}

Status KeyValueStore::save() {
  {
    std::lock_guard lock(mutex_);
    armed_until_.reset();
  }
  return write_snapshot();
}

std::string KeyValueStore::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  document_text(document_, out);
  return out;
}

void KeyValueStore::changed_locked() {
  ++revision_;
  if (autosave_delay_.count() <= 0) return;
  // Every change starts the delay again: the write comes once the changes pause.
  armed_until_ = std::chrono::steady_clock::now() + autosave_delay_;
  wake_.notify_all();
}

// Texts still to make (a value set whole, merged notes) are made here beforehand, a few at a time,
// while nothing is waiting to be written, so no write holds up every window's call meanwhile.
void KeyValueStore::make_texts_ahead() {
  for (;;) {
    std::lock_guard lock(mutex_);
    if (stopping_ || write_now_) return;
    if (make_texts_turn_locked() == 0) return;
  }
}

// A restore brings tens of thousands of elements without a text at once: made all by the write,
// under the lock, they would hold up every window's call to the store for as long. The writer makes
// them a turn at a time before it writes instead.
void KeyValueStore::make_texts_before_write() {
  for (;;) {
    std::lock_guard lock(mutex_);
    if (stopping_ || make_texts_turn_locked() == 0) return;
  }
}

std::size_t KeyValueStore::make_texts_turn_locked() {
  constexpr std::size_t kTurn = 256;
  if (!unmade_) return 0;
  std::size_t made = 0;
  for (auto& [key, value] : document_)
    for (auto& element : value.elements) {
      if (!element->text.empty()) continue;
      made_text(*element);
      if (++made == kTurn) return made;
    }
  unmade_ = false;
  return made;
}

void KeyValueStore::writer_loop() {
  make_texts_ahead();
  std::unique_lock lock(mutex_);
  auto next_look = std::chrono::steady_clock::now() + kLookInterval;
  for (;;) {
    if (stopping_) return;
    const bool watching = static_cast<bool>(outside_.read);
    if (!write_now_ && !armed_until_ && !watching) {
      wake_.wait(lock);
      continue;
    }
    if (!write_now_) {
      const auto now = std::chrono::steady_clock::now();
      auto until = armed_until_.value_or(std::chrono::steady_clock::time_point::max());
      if (watching) until = std::min(until, next_look);
      if (now < until) {
        wake_.wait_until(lock, until);
        continue;
      }
      if (!armed_until_ || now < *armed_until_) {
        next_look = now + kLookInterval;
        lock.unlock();
        {
          std::lock_guard writing(write_mutex_);
          (void)take_up_file(true);
        }
        lock.lock();
        continue;
      }
    }
    armed_until_.reset();
    write_now_ = false;
    lock.unlock();
    make_texts_before_write();
    if (auto written = write_snapshot(); !written)
      std::cerr << "[QEV] failed to write " << path_.string() << ": " << written.error() << '\n';
    lock.lock();
  }
}

Status KeyValueStore::write_snapshot() {
  std::lock_guard writing(write_mutex_);
  std::uint64_t revision = 0;
  Document snapshot;
  // The file the write replaced, held until the callers have heard of the change: closing the last
  // reference to megabytes of old text frees their blocks, which is not theirs to wait for.
  base::FileDescriptor old_file;
  // What another program wrote is taken up first, so this write replaces nothing unread.
  Status written = take_up_file(false);
  if (written) {
    std::lock_guard lock(mutex_);
    while (make_texts_turn_locked() > 0) {
    }
    // The elements are shared, not copied, and no longer change: the file is written from them
    // away from the lock, with no text of the whole document in memory.
    snapshot = document_;
    revision = revision_;
  }
  if (written)
    written = [&]() -> Status {
      std::size_t size = 0;
      bool valid = true;
      {
        std::deque<std::string> counted;
        (void)document_parts(
            snapshot,
            [&](std::string_view part) {
              size += part.size();
              return Status{};
            },
            counted);
      }
      for (const auto& [key, value] : snapshot) {
        // The parts made here are small; the elements' texts were looked at once, when made.
        valid = valid && base::first_invalid_utf8(key) == std::string_view::npos;
        if (!value.is_list)
          valid = valid && base::first_invalid_utf8(base::canonical_json_text(value.other)) == std::string_view::npos;
        for (const auto& element : value.elements) valid = valid && element->valid_utf8;
      }
      // Such a file could never be read back, and every later open would fail on it.
      if (!valid) return fail(path_.string() + ": the text is not valid UTF-8; nothing was written");
      if (size > kStoreFileLimit)
        return fail(path_.string() + ": the notes would make the file larger than " +
                    std::to_string(kStoreFileLimit / (1024 * 1024)) + " MiB, which could not be opened again; " +
                    "nothing was written");
      std::error_code error;
      fs::create_directories(path_.parent_path(), error);
      if (error) return fail(path_.parent_path().string() + ": " + error.message());
      // Outlives the write, which hands on the parts as they are.
      std::deque<std::string> made;
      if (auto replaced = base::replace_file_atomically(
              path_, [&](const Put& put) { return document_parts(snapshot, put, made); }, old_file);
          !replaced)
        return fail(path_.string() + ": " + replaced.error());
      return {};
    }();
  // The file as written, to know another program's text from it.
  std::optional<base::FileStamp> written_stamp;
  if (written)
    if (auto stamp = base::file_stamp(path_)) written_stamp = stamp.value();

  std::vector<Done> settled;
  {
    std::lock_guard lock(mutex_);
    auto split = waiting_.begin();
    if (written) {
      stored_ = std::move(snapshot);
      stored_revision_ = revision;
      seen_stamp_ = written_stamp;
      split = std::stable_partition(waiting_.begin(), waiting_.end(),
                                    [revision](const auto& waiter) { return waiter.first <= revision; });
      std::erase_if(held_, [revision](const Held& held) { return held.revision <= revision; });
    } else {
      // What the file does not hold is not kept either, but for the held edits: every window then
      // shows what is stored.
      if (revision_ != stored_revision_) {
        document_ = stored_document_locked();
        ++revision_;
        stored_revision_ = revision_;
        redo_held_locked();
      }
      armed_until_.reset();
      write_now_ = false;
      split = waiting_.end();
    }
    for (auto waiter = waiting_.begin(); waiter != split; ++waiter) settled.push_back(std::move(waiter->second));
    waiting_.erase(waiting_.begin(), split);
  }
  for (auto& done : settled) done(written);
  old_file = {};
  return written;
}

Result<std::uint32_t> StoreRegistry::load(const fs::path& path, const json& defaults,
                                          std::chrono::milliseconds autosave_delay, const std::string& id_field) {
  if (auto rid = find(path)) return *rid;
  return load(path, KeyValueStore::read_file(path, id_field), defaults, autosave_delay, id_field);
}

Result<std::uint32_t> StoreRegistry::load(const fs::path& path, Result<KeyValueStore::File> file, const json& defaults,
                                          std::chrono::milliseconds autosave_delay, const std::string& id_field) {
  const fs::path key = path.lexically_normal();
  if (auto rid = find(key)) return *rid;
  auto opened = KeyValueStore::open(key, std::move(file), defaults, autosave_delay, id_field);
  if (!opened) return fail(opened.error());
  const std::uint32_t rid = next_rid_++;
  stores_.emplace(rid, std::move(opened).value());
  by_path_.emplace(key, rid);
  return rid;
}

std::optional<std::uint32_t> StoreRegistry::find(const fs::path& path) const {
  const auto found = by_path_.find(path.lexically_normal());
  if (found == by_path_.end()) return std::nullopt;
  return found->second;
}

KeyValueStore* StoreRegistry::store(std::uint32_t rid) const {
  const auto found = stores_.find(rid);
  return found == stores_.end() ? nullptr : found->second.get();
}

void StoreRegistry::save_all() {
  for (const auto& [rid, store] : stores_) {
    // A store the file holds already is left alone: another program's text stays as it is.
    if (!store->unwritten()) continue;
    if (auto written = store->save(); !written)
      std::cerr << "[QEV] failed to write " << store->path().string() << ": " << written.error() << '\n';
  }
}

}  // namespace qev::store
