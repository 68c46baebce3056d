#include "store/key_value_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

namespace qev::store {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

Result<json> object_of(const std::string& text) {
  auto parsed = base::parse_json_text(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed.value().is_object()) return fail("the file does not hold a JSON object");
  return parsed;
}

// The defaults with the top-level keys of the file's object (none: there is no file) laid over them.
json over_defaults(const json& defaults, std::optional<json> object) {
  json document = defaults.is_object() ? defaults : json::object();
  if (object)
    for (auto& [key, value] : object->items()) document[key] = std::move(value);
  return document;
}

// A file's bytes (none: there is no file) laid over the defaults; no file is the defaults alone.
Result<json> document_of(const std::optional<std::string>& text, const json& defaults) {
  if (!text) return over_defaults(defaults, std::nullopt);
  auto object = object_of(*text);
  if (!object) return fail(object.error());
  return over_defaults(defaults, std::move(object).value());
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

Result<KeyValueStore::File> KeyValueStore::read_file(const fs::path& path, const TextMaker& make) {
  auto stamp = base::file_stamp(path);
  if (!stamp) return fail(stamp.error());
  auto text = base::read_regular_file_if_there(path, kStoreFileLimit);
  if (!text) return fail(text.error());
  if (!text.value()) return File{};
  auto object = object_of(*text.value());
  if (!object) return fail(path.string() + ": " + object.error());
  File file{std::move(text).value(), std::move(object).value(), {}, stamp.value()};
  if (make)
    for (const auto& [key, value] : file.object->items()) file.value_texts.emplace(key, make(value));
  return file;
}

Result<std::unique_ptr<KeyValueStore>> KeyValueStore::open(fs::path path, json defaults,
                                                           std::chrono::milliseconds autosave_delay,
                                                           TextMaker answer_maker) {
  auto file = read_file(path);
  return open(std::move(path), std::move(file), std::move(defaults), autosave_delay, std::move(answer_maker));
}

Result<std::unique_ptr<KeyValueStore>> KeyValueStore::open(fs::path path, Result<File> file, json defaults,
                                                           std::chrono::milliseconds autosave_delay,
                                                           TextMaker answer_maker) {
  if (!file) return fail(file.error());
  json document = over_defaults(defaults, std::move(file.value().object));
  // A maker always there keeps the writer's making of texts ahead the same for every store.
  if (!answer_maker)
    answer_maker = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
  try {
    return std::unique_ptr<KeyValueStore>(new KeyValueStore(std::move(path), std::move(defaults), std::move(document),
                                                            std::move(file).value(), autosave_delay,
                                                            std::move(answer_maker)));
  } catch (const std::system_error& error) {
    // Without its writer the store could not keep its promise to autosave: the open fails instead.
    return fail(std::string("failed to spawn thread: ") + error.what());
  }
}

KeyValueStore::KeyValueStore(fs::path path, json defaults, json document, File file,
                             std::chrono::milliseconds autosave_delay, TextMaker answer_maker)
    : path_(std::move(path)),
      defaults_(defaults.is_object() ? std::move(defaults) : json::object()),
      autosave_delay_(autosave_delay),
      answer_maker_(std::move(answer_maker)),
      document_(std::move(document)),
      stored_text_(std::move(file.text)),
      value_texts_(std::move(file.value_texts)),
      seen_stamp_(file.stamp) {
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
  return {true, *found, revision_};
}

KeyValueStore::TextEntry KeyValueStore::get_text(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (value_texts_revision_ != revision_) {
    value_texts_.clear();
    value_texts_revision_ = revision_;
  }
  const auto found = document_.find(key);
  if (found == document_.end()) return {false, {}, revision_};
  if (const auto text = value_texts_.find(key); text != value_texts_.end()) return {true, text->second, revision_};
  if (!found->is_array()) return {true, value_texts_.emplace(key, answer_maker_(*found)).first->second, revision_};
  // Joined for this caller alone: the elements' texts stay, and a copy of the whole would double them.
  align_texts_locked();
  auto& texts = element_texts_[key];
  std::size_t size = 2 + texts.size();
  for (std::size_t index = 0; index < texts.size(); ++index)
    size += element_answer_locked(texts[index].answer, (*found)[index]).size();
  TextEntry entry{true, {}, revision_};
  entry.text.reserve(size);
  entry.text += '[';
  for (std::size_t index = 0; index < texts.size(); ++index) {
    if (index > 0) entry.text += ',';
    entry.text += *texts[index].answer;
  }
  entry.text += ']';
  return entry;
}

std::string_view KeyValueStore::element_answer_locked(std::optional<std::string>& answer, const json& element) {
  if (!answer) answer = answer_maker_(element);
  return *answer;
}

Status KeyValueStore::set(const std::string& key, json value, std::optional<std::uint64_t> expected_revision) {
  std::lock_guard lock(mutex_);
  if (problem_) return fail(*problem_);
  if (expected_revision && *expected_revision != revision_) return fail(kStoreChangedText);
  // The document is one level above its values; the file must stay one the reader takes back.
  if (auto deep = within_store_depth(value, 1); !deep) return deep;
  document_[key] = std::move(value);
  element_texts_.erase(key);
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
  element_texts_.erase(key);
  changed_locked();
  return true;
}

std::vector<std::string> KeyValueStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [key, value] : document_.items()) names.push_back(key);
  return names;
}

json KeyValueStore::values() const {
  std::lock_guard lock(mutex_);
  json list = json::array();
  for (const auto& [key, value] : document_.items()) list.push_back(value);
  return list;
}

json KeyValueStore::entries() const {
  std::lock_guard lock(mutex_);
  json list = json::array();
  for (const auto& [key, value] : document_.items()) list.push_back(json::array({key, value}));
  return list;
}

std::size_t KeyValueStore::length() const {
  std::lock_guard lock(mutex_);
  return document_.size();
}

void KeyValueStore::clear() {
  std::lock_guard lock(mutex_);
  document_ = json::object();
  element_texts_.clear();
  changed_locked();
}

void KeyValueStore::reset() {
  std::lock_guard lock(mutex_);
  document_ = defaults_;
  element_texts_.clear();
  changed_locked();
}

Status KeyValueStore::reload(Result<File> file) {
  if (!file) return fail(file.error());
  json document = over_defaults(defaults_, std::move(file.value().object));
  std::lock_guard lock(mutex_);
  document_ = std::move(document);
  element_texts_.clear();
  stored_text_ = std::move(file.value().text);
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
  // Edited in place: a list of notes is megabytes, and the edit touches one of them.
  const bool was_absent = !document_.contains(key);
  json& value = document_[key];
  ListEdit where;
  auto edited = edit(value, where);
  if (!edited || !edited.value()) {
    if (was_absent && value.is_null()) document_.erase(key);
    // An edit that gave up may still have reshaped the value without a revision.
    value_texts_.erase(key);
    return edited;
  }
  forget_texts_locked(key, where);
  return true;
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
  std::optional<std::string> base_text;
  std::optional<std::uint64_t> recovered;
  {
    std::lock_guard lock(mutex_);
    if (stored_text_ && *stored_text_ == *file.value().text) {
      // The same text (touched, or written back as it was): nothing to take up.
      seen_stamp_ = file.value().stamp;
      if (!problem_) return {};
      problem_.reset();
      recovered = bump_unwritten_locked();
    } else {
      base_text = stored_text_;
    }
  }
  if (recovered) {
    outside.taken(*recovered, {{"op", "all"}});
    return {};
  }
  // Parsed away from the lock: the store answers windows meanwhile.
  auto base = document_of(base_text, defaults_);
  json theirs = over_defaults(defaults_, std::move(file.value().object));
  json told = {{"op", "all"}};
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(mutex_);
    bool ours_kept = false;
    merge_file_locked(base ? base.value() : defaults_, std::move(theirs), told, ours_kept);
    element_texts_.clear();
    stored_text_ = std::move(file.value().text);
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
  // Every window reads the whole list next: its texts are made here, a turn at a time, rather than
  // by the first window's read on the main thread.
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

void KeyValueStore::merge_file_locked(const json& base, json theirs, json& told, bool& ours_kept) {
  json& ours = document_;
  const auto value_or_null = [](const json& object, const std::string& key) -> const json* {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
  };
  const auto same = [](const json* one, const json* other) { return one == other || (one && other && *one == *other); };
  std::vector<std::string> keys;
  for (const json* document : std::initializer_list<const json*>{&ours, &theirs, &base})
    for (const auto& [key, value] : document->items())
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  for (const auto& key : keys) {
    const json* mine = value_or_null(ours, key);
    const json* file = value_or_null(theirs, key);
    const json* was = value_or_null(base, key);
    // Unchanged here, or changed alike: the file's.
    if (same(mine, was) || same(mine, file)) continue;
    if (!mine) {
      // Taken away here, changed in the file: the change is kept.
      if (!same(file, was)) continue;
      theirs.erase(key);
      ours_kept = true;
      continue;
    }
    json kept = std::move(ours[key]);
    if (file && !same(file, was) && outside_.merge) outside_.merge(key, was ? *was : json(nullptr), kept, *file, told);
    if (!file || kept != *file) ours_kept = true;
    theirs[key] = std::move(kept);
  }
  ours = std::move(theirs);
}

Status KeyValueStore::save() {
  {
    std::lock_guard lock(mutex_);
    armed_until_.reset();
  }
  return write_snapshot();
}

void KeyValueStore::forget_texts_locked(const std::string& key, const ListEdit& edit) {
  const auto found = element_texts_.find(key);
  if (found == element_texts_.end()) return;
  auto& texts = found->second;
  switch (edit.kind) {
    case ListEdit::Kind::whole:
      element_texts_.erase(found);
      return;
    case ListEdit::Kind::appended:
      texts.emplace_back();
      return;
    case ListEdit::Kind::replaced:
      for (const auto index : edit.indices) {
        if (index >= texts.size()) return (void)element_texts_.erase(found);
        texts[index] = {};
      }
      texts.resize(texts.size() + edit.added);
      return;
    case ListEdit::Kind::removed:
      for (auto index = edit.indices.rbegin(); index != edit.indices.rend(); ++index) {
        if (*index >= texts.size()) return (void)element_texts_.erase(found);
        texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(*index));
      }
      return;
  }
}

void KeyValueStore::align_texts_locked() {
  // Keys that are no longer lists, or lists that changed outside what their edits told, start over.
  std::erase_if(element_texts_, [&](const auto& cached) {
    const auto found = document_.find(cached.first);
    return found == document_.end() || !found->is_array() || found->size() != cached.second.size();
  });
  for (const auto& [key, value] : document_.items())
    if (value.is_array() && !element_texts_.contains(key)) element_texts_[key].resize(value.size());
}

std::string_view KeyValueStore::element_text_locked(const std::string& key, std::size_t index, const json& element) {
  auto& text = element_texts_[key][index].file;
  if (!text) text = base::canonical_element_text(element, base::WholeFloats::as_integer);
  return *text;
}

void KeyValueStore::text_locked(std::string& out) {
  align_texts_locked();
  if (stored_text_) out.reserve(stored_text_->size() + stored_text_->size() / 16);
  base::canonical_object_text(
      document_, base::WholeFloats::as_integer,
      [this](const std::string& key, std::size_t index, const json& element) {
        return element_text_locked(key, index, element);
      },
      out);
}

std::string KeyValueStore::text() const {
  std::lock_guard lock(mutex_);
  return base::canonical_json_text(document_, base::WholeFloats::as_integer);
}

void KeyValueStore::changed_locked() {
  ++revision_;
  if (autosave_delay_.count() <= 0) return;
  // Every change starts the delay again: the write comes once the changes pause.
  armed_until_ = std::chrono::steady_clock::now() + autosave_delay_;
  wake_.notify_all();
}

// The first write after an open would make every element's text at once, under the lock, and hold
// up every window's call to the store meanwhile (a tenth of a second with ten thousand notes). The
// texts are made here beforehand instead, a few at a time, while nothing is waiting to be written.
void KeyValueStore::make_texts_ahead() {
  for (;;) {
    std::lock_guard lock(mutex_);
    if (stopping_ || write_now_) return;
    if (make_texts_turn_locked() == 0) break;
  }
  ready_spare_text();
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
  align_texts_locked();
  std::size_t made = 0;
  for (auto& [key, texts] : element_texts_) {
    const json& list = document_.at(key);
    for (std::size_t index = 0; index < texts.size() && made < kTurn; ++index) {
      if (texts[index].file && texts[index].answer) continue;
      element_text_locked(key, index, list[index]);
      element_answer_locked(texts[index].answer, list[index]);
      ++made;
    }
    if (made == kTurn) break;
  }
  return made;
}

// The next write's text goes into the spare buffer. It is grown here, while no write waits, and every
// page of it touched: otherwise the text grows into fresh memory a page at a time, each page a fault
// that a virtual machine makes costly (with a 6 MB file, more than the making of the text itself).
void KeyValueStore::ready_spare_text() {
  std::size_t expected = 0;
  {
    std::lock_guard lock(mutex_);
    expected = stored_text_ ? stored_text_->size() : 0;
    // A file written in another form than the store's (by hand, or without line breaks) has another
    // length than the store's text of it; the elements' texts tell that one.
    std::size_t elements = 0;
    for (const auto& [key, texts] : element_texts_)
      for (const auto& text : texts)
        if (text.file) elements += text.file->size();
    expected = std::max(expected, elements);
  }
  const std::size_t wanted = expected + expected / 16;
  std::lock_guard writing(write_mutex_);
  // What the buffer holds was written, so those pages are in; the rest of its room may never have
  // been touched. The next text clears it before it starts.
  if (spare_text_.size() >= wanted) return;
  spare_text_.assign(wanted, ' ');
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
    if (auto written = write_snapshot(); !written) {
      std::cerr << "[QEV] failed to write " << path_.string() << ": " << written.error() << '\n';
    } else {
      // The written text took the spare's place: the buffer that is now spare held the text before,
      // which may be shorter.
      ready_spare_text();
    }
    lock.lock();
  }
}

Status KeyValueStore::write_snapshot() {
  std::lock_guard writing(write_mutex_);
  // The text is made in the spare buffer, which the written text then trades places with: after the
  // first writes no write asks the system for megabytes of fresh memory.
  std::string& text = spare_text_;
  std::uint64_t revision = 0;
  // What another program wrote is taken up first, so this write replaces nothing unread.
  Status written = take_up_file(false);
  if (written) {
    // With the elements' texts kept, the text is mostly a join and costs less than a copy of the
    // document would, so it is made under the lock.
    std::lock_guard lock(mutex_);
    text_locked(text);
    revision = revision_;
  }
  if (written)
    written = [&]() -> Status {
      // Such a file could never be read back, and every later open would fail on it.
      if (base::first_invalid_utf8(text) != std::string_view::npos)
        return fail(path_.string() + ": the text is not valid UTF-8; nothing was written");
      if (text.size() > kStoreFileLimit)
        return fail(path_.string() + ": the notes would make the file larger than " +
                    std::to_string(kStoreFileLimit / (1024 * 1024)) + " MiB, which could not be opened again; " +
                    "nothing was written");
      std::error_code error;
      fs::create_directories(path_.parent_path(), error);
      if (error) return fail(path_.parent_path().string() + ": " + error.message());
      if (auto replaced = base::replace_file_atomically(path_, text); !replaced)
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
      if (!stored_text_) stored_text_.emplace();
      stored_text_->swap(text);
      stored_revision_ = revision;
      seen_stamp_ = written_stamp;
      split = std::stable_partition(waiting_.begin(), waiting_.end(),
                                    [revision](const auto& waiter) { return waiter.first <= revision; });
      std::erase_if(held_, [revision](const Held& held) { return held.revision <= revision; });
    } else {
      // What the file does not hold is not kept either, but for the held edits: every window then
      // shows what is stored.
      if (revision_ != stored_revision_) {
        if (auto stored = document_of(stored_text_, defaults_)) document_ = std::move(stored).value();
        element_texts_.clear();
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
  return written;
}

Result<std::uint32_t> StoreRegistry::load(const fs::path& path, const json& defaults,
                                          std::chrono::milliseconds autosave_delay,
                                          KeyValueStore::TextMaker answer_maker) {
  if (auto rid = find(path)) return *rid;
  return load(path, KeyValueStore::read_file(path), defaults, autosave_delay, std::move(answer_maker));
}

Result<std::uint32_t> StoreRegistry::load(const fs::path& path, Result<KeyValueStore::File> file, const json& defaults,
                                          std::chrono::milliseconds autosave_delay,
                                          KeyValueStore::TextMaker answer_maker) {
  const fs::path key = path.lexically_normal();
  if (auto rid = find(key)) return *rid;
  auto opened = KeyValueStore::open(key, std::move(file), defaults, autosave_delay, std::move(answer_maker));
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
