#pragma once

// File-backed JSON key-value stores: one store per file for the whole process, shared by every
// window that opens it, written atomically in one canonical text form, with a debounced autosave
// on a worker of its own, a last write of what the file does not hold yet when the program ends, and
// another program's text of the file taken up under the store's changes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"
#include "base/result.hpp"

namespace qev::store {

// The text with which `set` refuses a change based on an older read of the store.
inline constexpr char kStoreChangedText[] = "store changed since it was read";

// Files larger than this are refused on open rather than read into memory and sent to pages; a
// write that would make one is refused too, so the file always opens again.
using base::kStoreFileLimit;

// Refuses a value that, put `level` levels below the document's top, would nest the file deeper
// than its reader takes back.
Status within_store_depth(const nlohmann::json& value, std::size_t level);

class KeyValueStore {
 public:
  // One element of a list-valued key: the text the file's canonical form has of it and, when it is
  // an object with a text member named by the store's id field, that member. An element a change
  // brings keeps its value until the store's thread makes its text (a restore brings thousands).
  // Shared between the store's current list and the one the file holds, and changed only under the
  // store's lock, from its value to its text.
  struct Element {
    std::string text;      // empty until made: no canonical text is empty
    nlohmann::json value;  // the element while its text is not made, null after
    std::optional<std::string> id;
    bool valid_utf8 = true;  // whether the text is: a file with a text that is not could not be read back
  };
  using Piece = std::shared_ptr<Element>;
  // A top-level value: a list, held as its elements' texts, or any other value as it is.
  struct Value {
    bool is_list = false;
    std::vector<Piece> elements;
    nlohmann::json other;
  };
  // The document by key, in the byte order of the keys that the file's form has.
  using Document = std::map<std::string, Value>;

  // The element of `value` as a piece of a list, its id found by `id_field` (none: no ids).
  static Piece piece_of(nlohmann::json value, std::string_view id_field);
  // The document's value of `key` as JSON, the texts of its list read back.
  static nlohmann::json json_of(const Value& value);
  static Value value_of(nlohmann::json value, std::string_view id_field);

  // A list-valued key as an edit sees it: it finds an element by its id without reading the list,
  // and reads or writes only the elements it touches.
  class List {
   public:
    bool is_list() const { return value_->is_list; }
    // Puts an empty list in place of a value that is not one.
    void make_list();
    std::size_t size() const { return value_->elements.size(); }
    const std::optional<std::string>& id(std::size_t index) const { return value_->elements[index]->id; }
    // The index of the first element whose id is `id`.
    std::optional<std::size_t> find(std::string_view id) const;
    nlohmann::json element(std::size_t index) const;
    void replace(std::size_t index, nlohmann::json element);
    void append(nlohmann::json element);
    // Removes the elements at `indices`, which ascend.
    void remove(const std::vector<std::size_t>& indices);
    // The whole value, a list or not.
    void assign(nlohmann::json value);

   private:
    friend class KeyValueStore;
    List(Value& value, std::string_view id_field) : value_(&value), id_field_(id_field) {}
    Value* value_;
    std::string_view id_field_;
  };

  // A store's file as it was read: its text and its document (both none when there was no file).
  struct File {
    std::optional<std::string> text;
    std::optional<Document> document;
    // Taken before the text was read: a change made while it was read shows as another stamp.
    std::optional<base::FileStamp> stamp;
  };
  // Reads and checks the file without opening a store, so the reading can happen on any thread;
  // the elements' ids are found by `id_field` (empty: none).
  static Result<File> read_file(const std::filesystem::path& path, std::string_view id_field = {});

  struct Entry {
    bool exists = false;
    nlohmann::json value;  // null when absent
    std::uint64_t revision = 0;
  };

  // The store of `path`: the defaults with the top-level keys of the existing file laid over them,
  // or the defaults alone when there is no file. A file that cannot be read or does not hold a
  // JSON object fails the open and is left as it is. A zero delay turns the autosave off.
  // `id_field` names the member by which edits find an element of a list (empty: none).
  static Result<std::unique_ptr<KeyValueStore>> open(std::filesystem::path path, nlohmann::json defaults,
                                                     std::chrono::milliseconds autosave_delay,
                                                     std::string id_field = {});
  // The same with the file already read by read_file (its failure fails the open).
  static Result<std::unique_ptr<KeyValueStore>> open(std::filesystem::path path, Result<File> file,
                                                     nlohmann::json defaults, std::chrono::milliseconds autosave_delay,
                                                     std::string id_field = {});
  ~KeyValueStore();
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  const std::filesystem::path& path() const { return path_; }

  Entry get(const std::string& key) const;
  // The key's value as a compact JSON text with every character outside ASCII escaped, as pages take
  // their answers, joined from the elements' texts for this caller alone: a text kept for every read
  // would cost as much memory again as the notes.
  struct TextEntry {
    bool exists = false;
    std::string text;  // empty when absent
    std::uint64_t revision = 0;
  };
  TextEntry get_text(const std::string& key);
  // Replaces the key's value and arms the autosave. With `expected_revision`, refuses with
  // kStoreChangedText when the store changed after the read that gave that revision.
  Status set(const std::string& key, nlohmann::json value, std::optional<std::uint64_t> expected_revision = {});
  bool has(const std::string& key) const;
  bool remove(const std::string& key);
  std::vector<std::string> keys() const;
  nlohmann::json values() const;
  nlohmann::json entries() const;
  std::size_t length() const;
  void clear();
  // Back to the defaults given at the first open.
  void reset();
  // Takes the file as read_file read it again; on a failed read the store stays as it was.
  Status reload(Result<File> file);

  // Applies `edit` to the key's value (a List of no elements that is no list when absent) at once and
  // has the store's own thread write the file as soon as it is free, so changes that come while it
  // writes share the next write. Answers the revision of the change; an `edit` that fails changes
  // nothing and answers its error, one that answers false found nothing to change (no revision is
  // used then).
  // `done` runs on the store's thread once the file holds the change, or with the reason it could
  // not: the store has then gone back to what the file holds, and every change since the last
  // good write is undone and told so. It does not run for a refused edit or one that found nothing.
  //
  // `held` is for a change whose undoing would start again the work that made it (a reminder's
  // mark: undone, the reminder is raised again): the same edit once more, kept by the store. A
  // failed write then makes it again on what the file holds, and so after every failed write, until
  // a write takes it into the file; an edit that then finds nothing to change is dropped. Its
  // `done` still hears of the failure.
  using Done = std::function<void(Status)>;
  using Edit = std::function<Result<bool>(List&)>;
  Result<std::optional<std::uint64_t>> change(const std::string& key, const Edit& edit, Done done, Edit held = nullptr);
  // Has the store's thread write the document now; `done` as for change.
  void write_soon(Done done);
  std::uint64_t revision() const;

  // How the store follows its file when another program changes it (see watch).
  struct Outside {
    // Reads the file as the store's open does, refusing what the open would refuse.
    std::function<Result<File>(const std::filesystem::path&)> read;
    // One key's value changed both in the store and in the file since the program last read or
    // wrote it: `ours` is made into the value to keep, from `base` (the value then; null when it
    // was absent) and `theirs` (the file's now). `told` gathers what pages are to hear of it.
    std::function<void(const std::string& key, const nlohmann::json& base, nlohmann::json& ours,
                       const nlohmann::json& theirs, nlohmann::json& told)>
        merge;
    // Runs on the store's thread once the store took up the file's new text, with the revision
    // that holds it and what `merge` told ({"op": "all", ...}), or once the file was found
    // unreadable ({"op": "all", "problem": the reason}).
    std::function<void(std::uint64_t revision, nlohmann::json told)> taken;
  };
  // From now on the store looks at its file every kLookInterval and before every write. A text
  // it did not write is taken up: what the store changed since it last read or wrote the file is
  // laid over the file's text, key by key (`merge` for a key changed on both sides, the store's
  // value for one it has no rule for). A file that does not read is never written over: changes
  // and writes are refused with the reason until it reads again.
  void watch(Outside outside);
  static constexpr std::chrono::milliseconds kLookInterval{400};
  // Why the file cannot be taken up, while it cannot.
  std::optional<std::string> problem() const;
  // Whether the store holds a change the file does not have yet.
  bool unwritten() const;

  // Cancels an armed autosave and writes the whole document now.
  Status save();
  // The file's text for the document as it stands.
  std::string text() const;

 private:
  KeyValueStore(std::filesystem::path path, Document defaults, Document document, std::optional<Document> stored,
                std::optional<base::FileStamp> stamp, std::chrono::milliseconds autosave_delay, std::string id_field);
  void changed_locked();
  // Applies `edit` to the key's value; answers what the edit answered. No revision is taken.
  Result<bool> edit_locked(const std::string& key, const Edit& edit);
  // Makes the held edits again after the store went back to what the file holds.
  void redo_held_locked();
  // Makes the texts of a few elements that have none; answers how many it made.
  std::size_t make_texts_turn_locked();
  void make_texts_ahead();
  void make_texts_before_write();
  void writer_loop();
  Status write_snapshot();
  // Takes up the file when it changed since the store last read, wrote or looked at it; answers
  // the reason when it does not read. `settled`: only a file that looked the same at the last look,
  // so that a text half written in place is not taken for the file. Under write_mutex_.
  Status take_up_file(bool settled);
  // A revision for news of the file that changes nothing to write.
  std::uint64_t bump_unwritten_locked();
  void merge_file_locked(const Document& base, Document theirs, nlohmann::json& told, bool& ours_kept);
  // The document as the file holds it: what was read or written, over the defaults.
  Document stored_document_locked() const;

  const std::filesystem::path path_;
  const Document defaults_;
  const std::chrono::milliseconds autosave_delay_;
  const std::string id_field_;

  mutable std::mutex mutex_;  // guards the fields below
  Document document_;
  std::uint64_t revision_ = 0;
  // What the file holds, none while there is no file: a failed write brings the store back to it.
  // Its elements are those of the document that the file still holds, not copies.
  std::optional<Document> stored_;
  std::uint64_t stored_revision_ = 0;
  // Whether an element may have no text yet.
  bool unmade_ = false;
  std::optional<std::chrono::steady_clock::time_point> armed_until_;
  bool write_now_ = false;
  bool stopping_ = false;
  std::condition_variable wake_;
  std::vector<std::pair<std::uint64_t, Done>> waiting_;
  struct Held {
    std::string key;
    Edit edit;
    std::uint64_t revision;  // the document holds it from this revision on
  };
  std::vector<Held> held_;
  Outside outside_;
  // The file as the store last read or wrote it, or found it unreadable (none: no file).
  std::optional<base::FileStamp> seen_stamp_;
  std::optional<std::string> problem_;

  // Held over taking a snapshot and writing it, so a later state is never overwritten by an
  // earlier one whichever thread writes.
  std::mutex write_mutex_;
  // The stamp the last look found, under write_mutex_.
  std::optional<std::optional<base::FileStamp>> glanced_stamp_;
  std::thread writer_;
};

// The process's stores, by file; pages reach them by the number that `load` answers.
class StoreRegistry {
 public:
  // The store of `path`, opened by the first caller with its own defaults, delay and id field
  // (as KeyValueStore::open takes them); later callers get the same number and theirs are ignored.
  Result<std::uint32_t> load(const std::filesystem::path& path, const nlohmann::json& defaults,
                             std::chrono::milliseconds autosave_delay, const std::string& id_field = {});
  // The same with the file as KeyValueStore::read_file read it, used only when no store of `path`
  // is open.
  Result<std::uint32_t> load(const std::filesystem::path& path, Result<KeyValueStore::File> file,
                             const nlohmann::json& defaults, std::chrono::milliseconds autosave_delay,
                             const std::string& id_field = {});
  std::optional<std::uint32_t> find(const std::filesystem::path& path) const;
  KeyValueStore* store(std::uint32_t rid) const;
  // The program is ending: every store holding a change its file does not have is written once more.
  // Failures go to standard error.
  void save_all();

 private:
  std::map<std::uint32_t, std::unique_ptr<KeyValueStore>> stores_;
  std::map<std::filesystem::path, std::uint32_t> by_path_;
  std::uint32_t next_rid_ = 1;
};

}  // namespace qev::store
