#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/bounded_json.hpp"
#include "base/canonical_json.hpp"
#include "fake_platform.hpp"
#include "kill_loop.hpp"
#include "notes/note_changes.hpp"
#include "store/element_text.hpp"
#include "store/key_value_store.hpp"
#include "store/store_service.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qev::store::KeyValueStore;
using qev::store::StoreRegistry;
namespace fs = std::filesystem;

// Notes whose texts the file's form writes in every odd way it has: letters with every Vietnamese tone
// mark, precomposed and combining, 4-byte characters, escapes and control characters, numbers of
// every kind, nesting, a body of megabytes, and elements that are not notes at all.
json odd_notes() {
  const std::string tones =
      "a à á ả ã ạ ă ằ ắ ẳ ẵ ặ â ầ ấ ẩ ẫ ậ e è é ẻ ẽ ẹ ê ề ế ể ễ ệ i ì í ỉ ĩ ị o ò ó ỏ õ ọ ô ồ ố ổ ỗ ộ ơ ờ ớ ở ỡ ợ "
      "u ù ú ủ ũ ụ ư ừ ứ ử ữ ự y ỳ ý ỷ ỹ ỵ đ Đ Ấ Ợ Ữ Ỹ";
  const std::string combining = "a\u0300 a\u0301 a\u0309 a\u0303 a\u0323 o\u031b\u0301 u\u031b\u0323";
  std::string huge;
  while (huge.size() < (3u << 20)) huge += "Nội dung rất dài 📝 ";
  json notes = json::parse(R"([
    {"id": "tones", "title": ")" +
                           tones + R"(", "body": ")" + combining + R"("},
    {"id": "emoji 📝🎉𝄞", "icon": "\ud83d\udcdd", "title": "🇻🇳 \u00e9 é"},
    {"id": "quote\"back\\slash", "body": "\"\\\/\b\f\n\r\t\u0000\u0001\u001f\u007f\u2028 end",
     "\u0041key": 1, "k\u00e9y": 2, "key\n": 3},
    {"id": "numbers", "n": [0, -0, 5.0, -5.0, 1e2, 1.5, -1.25e-7, 1e21, 1E+21, 0.1, 3.141592653589793, 1e-7,
      12345678901234567890, 18446744073709551615, 18446744073709551616, -9223372036854775808,
      -9223372036854775809, 9007199254740993, 2.5e-324, 1.7976931348623157e308],
     "createdAt": 1735689600000.0, "updatedAt": 1735689600000},
    {"id": "nested", "z": {"b": {"d": [[], {}, [{}], {"y": null, "x": [true, false]}]}, "a": ""}, "a": {}},
    {"updatedAt": 1, "title": "no id", "id": 7},
    1, "text", null, true, [], {}, [1, [2, [3]]]
  ])");
  notes.push_back({{"id", "huge"}, {"body", huge}});
  return notes;
}

// The same value with the members of every object in the reverse order of their names.
nlohmann::ordered_json reversed(const json& value) {
  if (value.is_array()) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& element : value) list.push_back(reversed(element));
    return list;
  }
  if (!value.is_object()) return value;
  auto object = nlohmann::ordered_json::object();
  for (auto member = value.rbegin(); member != value.rend(); ++member) object[member.key()] = reversed(*member);
  return object;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qev-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path file() const { return folder_ / "notes.json"; }
  void put(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
  std::optional<std::string> bytes() const {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::unique_ptr<KeyValueStore> open(std::chrono::milliseconds delay = 0ms) const {
    auto store = KeyValueStore::open(file(), json{{"notes", json::array()}}, delay);
    EXPECT_TRUE(store) << (store ? "" : store.error());
    return store ? std::move(store).value() : nullptr;
  }

  fs::path folder_;
};

TEST_F(StoreTest, WritesTheCanonicalFormAndKeepsUnknownKeys) {
  put(R"({"zeta": {"b": 1, "a": [3.0, 2.5]}, "notes": "old"})");
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set("notes", json::parse(R"([{"title": "Giỗ ông", "id": "a", "date": {"year": 2025, "day": 1},
      "createdAt": 1735689600000.0, "remind": {"notified": {"2025-03-10": true, "2025-01-02": true}}}])")));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(bytes(),
            "{\n"
            "  \"notes\": [\n"
            "    {\n"
            "      \"createdAt\": 1735689600000,\n"
            "      \"date\": {\n"
            "        \"day\": 1,\n"
            "        \"year\": 2025\n"
            "      },\n"
            "      \"id\": \"a\",\n"
            "      \"remind\": {\n"
            "        \"notified\": {\n"
            "          \"2025-01-02\": true,\n"
            "          \"2025-03-10\": true\n"
            "        }\n"
            "      },\n"
            "      \"title\": \"Giỗ ông\"\n"
            "    }\n"
            "  ],\n"
            "  \"zeta\": {\n"
            "    \"a\": [\n"
            "      3,\n"
            "      2.5\n"
            "    ],\n"
            "    \"b\": 1\n"
            "  }\n"
            "}");
}

TEST_F(StoreTest, AbsentFileStartsFromTheDefaultsAndIsCreatedWithItsFolderOnSave) {
  fs::remove_all(folder_);
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get("notes").value, json::array());
  EXPECT_FALSE(store->get("other").exists);
  EXPECT_FALSE(bytes());
  ASSERT_TRUE(store->save());
  EXPECT_EQ(bytes(), "{\n  \"notes\": []\n}");
}

// What the store goes back to when its first write fails is what it opened: the file as it was
// laid over the defaults, or the defaults alone.
TEST_F(StoreTest, FailedFirstWriteBringsTheStoreBackToWhatItOpened) {
  struct Case {
    const char* what;
    std::optional<std::string> text;
    json notes;
  };
  const std::vector<Case> cases{
      {"a file in its own layout, with a key of its own", R"({"other":1,"notes":[{"id":"a"}]})",
       json::array({{{"id", "a"}}})},
      {"no file", std::nullopt, json::array()},
  };
  for (const auto& [what, text, notes] : cases) {
    SCOPED_TRACE(what);
    std::error_code ignored;
    fs::remove_all(file(), ignored);
    if (text) put(*text);
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->set("notes", json::array({{{"id", "b"}}})));
    ASSERT_TRUE(store->set("other", 2));
    // A folder in the file's place: the new text cannot be renamed over it.
    fs::remove(file(), ignored);
    fs::create_directory(file());
    EXPECT_FALSE(store->save());
    EXPECT_EQ(store->get("notes").value, notes);
    EXPECT_EQ(store->get("other").exists, text.has_value());
    if (text) {
      EXPECT_EQ(store->get("other").value, 1);
    }
  }
}

// Each: the open fails with a text naming the file, and the file keeps every byte.
TEST_F(StoreTest, UnreadableOrNonObjectFileRefusesTheOpenAndStaysUntouched) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cut", R"({"notes": [{"id": "a", "title")"},
      {"not UTF-8", "{\"notes\": [], \"x\": \"\xC3\x28\"}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"notes\": []}"},
      {"array", R"([{"id": "a", "title": "A"}])"},
      {"text", R"("notes")"},
      {"empty", ""},
      {"nested 100 000 levels", "{\"notes\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
  };
  for (const auto& [what, text] : cases) {
    put(text);
    StoreRegistry registry;
    auto rid = registry.load(file(), json{{"notes", json::array()}}, 100ms);
    ASSERT_FALSE(rid) << what;
    EXPECT_NE(rid.error().find("notes.json"), std::string::npos) << what << ": " << rid.error();
    registry.save_all();  // the program's end writes only stores that opened
    EXPECT_EQ(bytes(), text) << what;
  }

  fs::remove(file());
  fs::create_directory(file());
  EXPECT_FALSE(KeyValueStore::open(file(), json::object(), 0ms));
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(StoreTest, OversizedFileIsRefusedWithoutReadingIt) {
  {
    std::ofstream out(file(), std::ios::binary);
    out << "{\"notes\": [], \"pad\": \"";
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 50; ++i) out << block;
    out << "\"}";
  }
  const auto size = fs::file_size(file());
  auto store = KeyValueStore::open(file(), json::object(), 0ms);
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().find("larger than"), std::string::npos) << store.error();
  EXPECT_EQ(fs::file_size(file()), size);
}

// However the file was written (by this program, by hand, compact, escaped to ASCII, keys in any order,
// any white space), what the store writes from its kept texts is what the whole-document writer makes
// of the document read, and what it answers a page is that document.
TEST_F(StoreTest, FileFromKeptTextsIsWhatTheWholeDocumentWriterMakes) {
  const auto canonical = [](const json& document) {
    return qev::base::canonical_json_text(document, qev::base::WholeFloats::as_integer);
  };
  const json odd = {{"notes", odd_notes()}, {"other", {{"b", 1.0}, {"a", "ả"}}}, {"list", json::array({2, 1})}};
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases{
      {"as this program writes it", canonical(odd)},
      {"compact", odd.dump()},
      {"escaped to ASCII, keys reversed", reversed(odd).dump(-1, ' ', true)},
      {"tabs and line ends of another system", reversed(odd).dump(1, '\t')},
      {"odd white space", "\r\n{ \"notes\" :\t[ {\"id\" : \"a\" } ,1 ]\n}\n\n"},
      {"a note with a member twice", R"({"notes": [{"id": "a", "t": 1, "t": 2}, {"id": "b"}]})"},
      {"empty list", R"({"notes": []})"},
      {"empty object", "{}"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    put(text);
    const json document = json::parse(text);
    auto store = KeyValueStore::open(file(), json{{"notes", json::array()}}, 0ms, "id");
    ASSERT_TRUE(store) << store.error();
    json expected = json{{"notes", json::array()}};
    for (const auto& [key, value] : document.items()) expected[key] = value;
    ASSERT_TRUE(store.value()->save());
    EXPECT_TRUE(bytes() == canonical(expected)) << "the file differs from the whole document's text";
    EXPECT_EQ(store.value()->text(), canonical(expected));
    const auto answer = store.value()->get_text("notes");
    EXPECT_TRUE(std::all_of(answer.text.begin(), answer.text.end(), [](char c) { return c > 0 && c < 0x7F; }));
    EXPECT_EQ(json::parse(answer.text), expected["notes"]);
    EXPECT_EQ(store.value()->get("notes").value, expected["notes"]);
  }
}

// The quick reading itself, without the full reader behind it: each element's text is the canonical
// writer's text of the element, and the id is the element's own.
TEST(ElementTextTest, EachElementIsCutAsTheCanonicalWriterWritesIt) {
  const json notes = odd_notes();
  for (const std::string& text : {json{{"notes", notes}}.dump(), reversed(json{{"notes", notes}}).dump(2, ' ', true),
                                  qev::base::canonical_json_text(json{{"notes", notes}, {"x", 1}})}) {
    const auto members = qev::store::split_object_text(text, "id");
    ASSERT_TRUE(members) << text.substr(0, 200);
    ASSERT_FALSE(members->empty());
    const auto& list = members->front();
    ASSERT_TRUE(list.is_list);
    ASSERT_EQ(list.elements.size(), notes.size());
    for (std::size_t index = 0; index < notes.size(); ++index) {
      SCOPED_TRACE(notes[index].dump().substr(0, 100));
      EXPECT_TRUE(list.elements[index].text ==
                  qev::base::canonical_element_text(notes[index], qev::base::WholeFloats::as_integer));
      const bool has_id = notes[index].is_object() && notes[index].contains("id") && notes[index]["id"].is_string();
      ASSERT_EQ(list.elements[index].id.has_value(), has_id);
      if (has_id) {
        EXPECT_EQ(*list.elements[index].id, notes[index]["id"].get<std::string>());
      }
      std::string answer;
      qev::store::append_answer_text(list.elements[index].text, answer);
      EXPECT_EQ(json::parse(answer), notes[index]);
      EXPECT_TRUE(std::all_of(answer.begin(), answer.end(), [](char c) { return c > 0 && c < 0x7F; }));
    }
  }
}

// Each text the quick reading could take for JSON, refused with the words of the full reader.
TEST_F(StoreTest, RefusalsAreWordedAsTheFullReaderWordsThem) {
  const std::string deep = std::string(254, '[') + std::string(254, ']');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lone high surrogate", R"({"notes": [{"id": "\ud83d"}]})"},
      {"lone low surrogate", R"({"notes": [{"id": "\udcdd x"}]})"},
      {"a number no double holds", R"({"notes": [{"n": 1e400}]})"},
      {"nested a level too deep", "{\"notes\": [" + deep + "]}"},
      {"a control character as it is", "{\"notes\": [\"a\tb\"]}"},
      {"an unknown escape", R"({"notes": ["\x"]})"},
      {"a bad number", R"({"notes": [01]})"},
      {"a lone minus", R"({"notes": [-]})"},
      {"a missing comma", R"({"notes": [1 2]})"},
      {"a trailing comma", R"({"notes": [1,]})"},
      {"text after the object", R"({"notes": []} x)"},
      {"a key twice at the top", R"({"notes": [], "notes": {}})"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    put(text);
    auto store = KeyValueStore::open(file(), json::object(), 0ms, "id");
    const auto full = qev::base::parse_json_text(text);
    if (full && full.value().is_object()) {
      // Not refused by the full reader either: then the store takes what the full reader reads.
      ASSERT_TRUE(store) << store.error();
      EXPECT_EQ(store.value()->text(),
                qev::base::canonical_json_text(full.value(), qev::base::WholeFloats::as_integer));
      continue;
    }
    ASSERT_FALSE(store);
    ASSERT_FALSE(full);
    EXPECT_EQ(store.error(), file().string() + ": " + full.error());
  }
  // One level less is still read.
  put("{\"notes\": [" + deep.substr(1, deep.size() - 2) + "]}");
  EXPECT_TRUE(KeyValueStore::open(file(), json::object(), 0ms, "id"));
}

TEST_F(StoreTest, OneStorePerFileTheFirstOpenWinsItsDefaults) {
  put(R"({"kept": 1})");
  StoreRegistry registry;
  auto first = registry.load(folder_ / "notes.json", json{{"notes", json::array()}, {"kept", 0}}, 0ms);
  auto second = registry.load(folder_ / "." / "notes.json", json{{"notes", "other"}, {"extra", true}}, 5ms);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(first.value(), second.value());
  auto* store = registry.store(first.value());
  EXPECT_EQ(store->get("notes").value, json::array());
  EXPECT_EQ(store->get("kept").value, 1);
  EXPECT_FALSE(store->has("extra"));

  auto other = registry.load(folder_ / "other.json", json::object(), 0ms);
  ASSERT_TRUE(other);
  EXPECT_NE(other.value(), first.value());
  EXPECT_EQ(registry.find(folder_ / "notes.json"), first.value());
}

TEST_F(StoreTest, SetAgainstAnOlderReadIsRefused) {
  auto store = open();
  ASSERT_TRUE(store);
  const auto read = store->get("notes");
  ASSERT_TRUE(store->set("notes", json::array({1}), read.revision));
  auto stale = store->set("notes", json::array({2}), read.revision);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), qev::store::kStoreChangedText);
  EXPECT_EQ(store->get("notes").value, json::array({1}));
}

// What a set lets in must open again at the next start: the file's own level counts.
TEST_F(StoreTest, SetKeepsTheDocumentWithinTheReadersDepth) {
  auto nested = [](std::size_t levels) {
    json value = json::array();
    for (std::size_t level = 1; level < levels; ++level) value = json::array({value});
    return value;
  };
  {
    auto store = open();
    ASSERT_TRUE(store);
    const auto refused = store->set("notes", nested(256));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("256 levels"), std::string::npos) << refused.error();
    EXPECT_EQ(store->get("notes").value, json::array());
    ASSERT_TRUE(store->set("notes", nested(255)));
    ASSERT_TRUE(store->save());
  }
  auto reopened = open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->get("notes").value, nested(255));
}

// The write comes 100 ms after the last change, not after the first; an explicit save cancels it.
TEST_F(StoreTest, AutosaveWaitsForTheChangesToPause) {
  auto store = open(100ms);
  ASSERT_TRUE(store);
  auto last = std::chrono::steady_clock::now();
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(store->set("n", i));
    const auto now = std::chrono::steady_clock::now();
    // Only a pause of 100 ms between two changes could have let a write through.
    if (now - last < 80ms) {
      EXPECT_FALSE(bytes()) << "written while changes went on, after change " << i;
    }
    last = now;
    std::this_thread::sleep_for(30ms);
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!bytes() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_GE(std::chrono::steady_clock::now() - last, 95ms);
  ASSERT_TRUE(bytes());
  EXPECT_NE(bytes()->find("\"n\": 11"), std::string::npos);

  fs::remove(file());
  ASSERT_TRUE(store->set("n", 12));
  ASSERT_TRUE(store->save());
  fs::remove(file());
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(bytes()) << "the save did not cancel the armed write";
}

TEST_F(StoreTest, ProgramEndWritesEveryOpenStore) {
  StoreRegistry registry;
  auto notes = registry.load(file(), json{{"notes", json::array()}}, 10s);
  auto other = registry.load(folder_ / "other.json", json::object(), 0ms);
  ASSERT_TRUE(notes && other);
  ASSERT_TRUE(registry.store(notes.value())->set("notes", json::array({"a"})));
  ASSERT_TRUE(registry.store(other.value())->set("k", "v"));
  registry.save_all();
  EXPECT_EQ(bytes(), "{\n  \"notes\": [\n    \"a\"\n  ]\n}");
  std::ifstream in(folder_ / "other.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\n  \"k\": \"v\"\n}");
}

// A writer killed at any instant, in a save or in its autosave, leaves a file holding one state
// that was written whole.
TEST_F(StoreTest, KilledWriterLeavesOneWrittenState) {
  auto state = [](unsigned n) {
    json notes = json::array();
    for (unsigned i = 0; i < 200; ++i)
      notes.push_back({{"id", std::to_string(n) + "-" + std::to_string(i)}, {"pad", std::string(100, 'p')}});
    return json{{"notes", notes}, {"n", n}};
  };
  // The child's store, opened in the child: its autosave worker is a thread of that process.
  std::unique_ptr<KeyValueStore> store;
  qev::testing::kill_during_writes(
      100, 4000,
      [&](unsigned round) {
        if (!store) store = open(1ms);
        if (!store) return false;
        // One key holds the whole round: a write between two changes would rightly show the first alone.
        if (!store->set("state", state(round))) return false;
        // Every other round is left to the autosave, which races the next round's changes.
        return round % 2 != 0 || store->save().ok();
      },
      [&](int kill_count) {
        auto reread = KeyValueStore::open(file(), json::object(), 0ms);
        ASSERT_TRUE(reread) << "after kill " << kill_count << ": " << reread.error().substr(0, 200);
        const auto written = reread.value()->get("state").value;
        ASSERT_TRUE(written.contains("n") && written["n"].is_number_unsigned()) << "after kill " << kill_count;
        // A whole state: the notes belong to the same round as the counter.
        ASSERT_EQ(written, state(written["n"].get<unsigned>())) << "after kill " << kill_count;
      });
}

// A change is acknowledged only once the file holds it: a kill at any instant loses none that was,
// and the file holds the changes in the order they were made.
TEST_F(StoreTest, KilledWriterLosesNoAcknowledgedChange) {
  const fs::path acked = folder_ / "acked";
  std::unique_ptr<KeyValueStore> store;
  std::size_t seen = 0;  // notes the earlier writers left
  qev::testing::kill_during_writes(
      60, 20000,
      [&](unsigned round) {
        if (!store) store = open();
        if (!store) return false;
        std::promise<qev::Status> written;
        const std::string id = std::to_string(::getpid()) + "-" + std::to_string(round);
        auto changed = store->change(
            "notes",
            [&](KeyValueStore::List& notes) -> qev::Result<bool> {
              notes.append({{"id", id}, {"pad", std::string(2000, 'p')}});
              return true;
            },
            [&](qev::Status status) { written.set_value(std::move(status)); });
        if (!changed || !written.get_future().get()) return false;
        // Renamed into place, so the kill never finds it cut.
        std::ofstream(folder_ / "acked.next", std::ios::trunc) << id << '\n';
        fs::rename(folder_ / "acked.next", acked);
        return true;
      },
      [&](int kill_count) {
        auto reread = KeyValueStore::open(file(), json::object(), 0ms);
        ASSERT_TRUE(reread) << "after kill " << kill_count << ": " << reread.error().substr(0, 200);
        const auto notes = reread.value()->get("notes").value;
        ASSERT_GE(notes.size(), seen) << "after kill " << kill_count;
        std::string last;
        std::ifstream(acked) >> last;
        const auto dash = last.find('-');
        ASSERT_NE(dash, std::string::npos) << "after kill " << kill_count;
        const std::string pid = last.substr(0, dash);
        const auto acked_round = std::stoul(last.substr(dash + 1));
        // This writer's notes follow the earlier ones, in order, up to at least the last acknowledged.
        for (std::size_t i = seen; i < notes.size(); ++i)
          ASSERT_EQ(notes[i]["id"], pid + "-" + std::to_string(i - seen)) << "after kill " << kill_count;
        ASSERT_GT(notes.size() - seen, acked_round) << "after kill " << kill_count;
        seen = notes.size();
      });
}

// --- the commands ----------------------------------------------------------------------------

// While it lives, the system refuses to let any file grow past a few bytes: every write of a store
// fails, and its file stays as it was, readable.
class RefusedWrites {
 public:
  RefusedWrites() : old_handler_(::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    small.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~RefusedWrites() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  RefusedWrites(const RefusedWrites&) = delete;
  RefusedWrites& operator=(const RefusedWrites&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int);
};

class StoreCommandsTest : public ::testing::Test {
 protected:
  qev::Result<json> call(const std::string& command, json args) {
    // Changes and saves are answered from the main loop once the store's thread has written.
    auto answer = qev::testing::call_service(service_, app_, command, std::move(args), nullptr, 10s);
    EXPECT_TRUE(answer) << command << " left unanswered";
    return answer ? *answer : qev::Result<json>(qev::fail("unanswered"));
  }
  json stored_notes() const {
    std::ifstream in(file());
    return json::parse(in)["notes"];
  }
  json change(std::uint64_t rid, json args) {
    args["rid"] = rid;
    args["key"] = "notes";
    auto answer = call("change", std::move(args));
    EXPECT_TRUE(answer) << answer.error();
    return answer ? answer.value() : json(nullptr);
  }
  fs::path file() const { return app_->data_dir() / "notes.json"; }

  std::shared_ptr<qev::testing::FakeApp> app_ = std::make_shared<qev::testing::FakeApp>();
  qev::platform::PluginService service_ = qev::store::store_service(qev::notes::store_rules());
};

TEST_F(StoreCommandsTest, PagesReachOneStoreByItsNumber) {
  auto rid = call("load", {{"path", "notes.json"}, {"defaults", {{"notes", json::array()}}}, {"autoSave", 100}});
  ASSERT_TRUE(rid) << rid.error();
  EXPECT_EQ(call("get_store", {{"path", "notes.json"}}).value(), rid.value());
  EXPECT_EQ(call("load", {{"path", "notes.json"}, {"defaults", json::object()}}).value(), rid.value());

  auto entry = call("get", {{"rid", rid.value()}, {"key", "notes"}});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry.value()["exists"], true);
  EXPECT_EQ(entry.value()["value"], json::array());
  // As the store's refusals name the file.
  EXPECT_EQ(entry.value()["path"], file().lexically_normal().string());
  ASSERT_TRUE(
      call("set", {{"rid", rid.value()}, {"key", "notes"}, {"value", {1}}, {"revision", entry.value()["revision"]}}));
  auto stale =
      call("set", {{"rid", rid.value()}, {"key", "notes"}, {"value", {2}}, {"revision", entry.value()["revision"]}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), qev::store::kStoreChangedText);
  EXPECT_EQ(call("get", {{"rid", rid.value()}, {"key", "absent"}}).value()["exists"], false);
  EXPECT_EQ(call("keys", {{"rid", rid.value()}}).value(), json({"notes"}));
  ASSERT_TRUE(call("save", {{"rid", rid.value()}}));
  std::ifstream in(file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\n  \"notes\": [\n    1\n  ]\n}");

  // The program's end writes the store once more.
  ASSERT_TRUE(call("set", {{"rid", rid.value()}, {"key", "late"}, {"value", true}}));
  service_.finish();
  std::ifstream again(file());
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(again), {}).find("\"late\": true"), std::string::npos);
}

// The file is read as the program starts; the loads that come before that read reaches the main
// loop wait for it and share one store, and a file that could not be read is read again by the next load.
TEST_F(StoreCommandsTest, EarlyReadServesTheFirstOpenAndAFailedOneIsReadAgain) {
  std::ofstream(file()) << R"({"notes": [{"id": "a", "title": "A"}]})";
  service_.start(app_);
  std::vector<std::optional<qev::Result<json>>> answers(2);
  for (auto& answer : answers) {
    qev::platform::PluginCall load{
        "store", "load",  {{"path", "notes.json"}, {"defaults", {{"notes", json::array()}}}},
        app_,    nullptr, qev::platform::Responder([&](qev::Result<json> result) { answer = result; })};
    service_.handle(load);
    EXPECT_FALSE(answer) << "answered before the file was read";
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(answers[0] && answers[1]) && std::chrono::steady_clock::now() < deadline) {
    app_->wait_for_posts(1, 50ms);
    app_->run_posted();
  }
  ASSERT_TRUE(answers[0] && answers[1]);
  ASSERT_TRUE(*answers[0]) << answers[0]->error();
  EXPECT_EQ(answers[1]->value(), answers[0]->value());
  const auto rid = answers[0]->value().get<std::uint64_t>();
  EXPECT_EQ(call("get", {{"rid", rid}, {"key", "notes"}}).value()["value"],
            json::parse(R"([{"id": "a", "title": "A"}])"));
  // The list as the read wrote it out is the answer only until the store changes.
  change(rid, {{"op", "append"}, {"note", {{"id", "c"}, {"title", "C"}}}});
  EXPECT_EQ(call("get", {{"rid", rid}, {"key", "notes"}}).value()["value"].size(), 2u);

  auto fresh = std::make_shared<qev::testing::FakeApp>();
  const auto broken = fresh->data_dir() / "notes.json";
  std::ofstream(broken) << "{";
  app_ = fresh;
  service_ = qev::store::store_service(qev::notes::store_rules());
  service_.start(app_);
  auto refused = call("load", {{"path", "notes.json"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind(broken.string() + ": parse error", 0), 0u) << refused.error();
  std::ofstream(broken) << R"({"notes": [{"id": "b", "title": "B"}]})";
  auto repaired = call("load", {{"path", "notes.json"}});
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(call("get", {{"rid", repaired.value()}, {"key", "notes"}}).value()["value"][0]["id"], "b");
}

// Such a file would open as no notes, and the first change would put a list in place of the user's value.
TEST_F(StoreCommandsTest, NotesThatAreNotAListRefuseTheOpenAndStayUntouched) {
  for (const char* notes : {R"({"id": "a", "title": "A"})", R"("A")", "null", "5"}) {
    const std::string text = std::string(R"({"notes": )") + notes + "}";
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    // The early read at the start and a later load after a refused one both check it.
    service_ = qev::store::store_service(qev::notes::store_rules());
    for (const bool early : {true, false}) {
      if (early) service_.start(app_);
      auto answer = call("load", {{"path", "notes.json"}, {"defaults", {{"notes", json::array()}}}});
      ASSERT_FALSE(answer) << notes;
      EXPECT_EQ(answer.error(), file().string() + ": `notes` does not hold a list");
    }
    service_.finish();
    std::ifstream in(file(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
}

TEST_F(StoreCommandsTest, RefusesPathsOutsideTheDataFolderAndBadArguments) {
  for (const char* path : {"../notes.json", "/etc/passwd", "sub/notes.json", "..", ".", ""}) {
    auto answer = call("load", {{"path", path}});
    ASSERT_FALSE(answer) << path;
    EXPECT_NE(answer.error().find("bare file name"), std::string::npos) << answer.error();
  }
  // The pages' one store file; settings.json has its own commands, which check what they write.
  std::ofstream(app_->data_dir() / "settings.json") << "{\"theme\": \"dark\"}";
  for (const char* name : {"settings.json", "other.json", "notes.json.tmp", "Notes.json"}) {
    for (const char* command : {"load", "get_store"}) {
      auto answer = call(command, {{"path", name}});
      ASSERT_FALSE(answer) << command << " " << name;
      EXPECT_EQ(answer.error(), std::string("the store service opens only notes.json, not ") + name);
    }
  }
  std::ifstream settings(app_->data_dir() / "settings.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(settings), {}), "{\"theme\": \"dark\"}");
  EXPECT_FALSE(call("load", json::object()));
  EXPECT_FALSE(call("load", {{"path", "notes.json"}, {"autoSave", "soon"}}));
  auto missing = call("get", {{"rid", 99}, {"key", "notes"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "store not found: 99");
  auto rid = call("load", {{"path", "notes.json"}}).value();
  ASSERT_EQ(rid, 1);
  EXPECT_FALSE(call("get", {{"rid", 4294967297ULL}, {"key", "notes"}}));  // not store 1 by truncation
  EXPECT_FALSE(call("get", {{"rid", rid}}));
  EXPECT_FALSE(call("set", {{"rid", rid}, {"key", "k"}, {"value", 1}, {"revision", "1"}}));
  EXPECT_FALSE(call("frobnicate", {{"rid", rid}}));
}

// Each change of the shared table (tests/store-changes.json, which the page tests' fake store runs
// too) is applied to the one list, answered once the file holds it, and told to every page with its
// revision; the caller's token comes back so it knows its own.
TEST_F(StoreCommandsTest, ChangesTravelAsTheChangeAndAreToldInOrderOnceWritten) {
  const auto rid = call("load", {{"path", "notes.json"}, {"defaults", {{"notes", json::array()}}}}).value();
  const json cases = [] {
    std::ifstream in(QEV_STORE_CHANGES);
    return json::parse(in).at("cases");
  }();
  ASSERT_FALSE(cases.empty());
  auto without_times = [](json notes) {
    for (auto& note : notes) note.erase("updatedAt");
    return notes;
  };
  for (const auto& table_case : cases) {
    const std::string what = table_case.at("what");
    SCOPED_TRACE(what);
    const json& before = table_case.at("before");
    ASSERT_TRUE(call("set", {{"rid", rid}, {"key", "notes"}, {"value", before}}));
    app_->events.clear();
    std::uint64_t revision = call("revision", {{"rid", rid}}).value().get<std::uint64_t>();
    json sent = table_case.at("change");
    sent["token"] = "t-" + what;
    if (table_case.contains("refusal")) {
      sent["rid"] = rid;
      sent["key"] = "notes";
      auto refused = call("change", sent);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), table_case["refusal"]);
      EXPECT_TRUE(app_->events.empty());
      EXPECT_EQ(call("get", {{"rid", rid}, {"key", "notes"}}).value()["value"], before);
      continue;
    }
    const json answer = change(rid, sent);
    const json& told = table_case.at("told");
    if (told.is_null()) {
      EXPECT_EQ(answer["change"], nullptr);
      EXPECT_TRUE(app_->events.empty());
      if (table_case.contains("found")) {
        EXPECT_EQ(answer["found"], table_case["found"]);
      }
      EXPECT_EQ(call("get", {{"rid", rid}, {"key", "notes"}}).value()["value"], before);
      continue;
    }
    ++revision;
    EXPECT_EQ(answer["revision"], revision);
    EXPECT_EQ(answer["token"], sent["token"]);
    for (const auto& [field, value] : told.items()) EXPECT_EQ(answer["change"][field], value) << field;
    ASSERT_EQ(app_->events.size(), 1u);
    EXPECT_EQ(app_->events[0].event, "store-changed");
    EXPECT_EQ(app_->events[0].payload, answer);
    EXPECT_EQ(without_times(stored_notes()), table_case.at("after"));
  }
  ASSERT_TRUE(call("set", {{"rid", rid}, {"key", "notes"}, {"value", json::array({{{"id", "c"}, {"title", "C"}}})}}));
  // The shell's clock, not the patch's, gives the time of an update.
  const json marked = change(rid, {{"op", "update"}, {"id", "c"}, {"patch", {{"updatedAt", 1}}}});
  EXPECT_GT(marked["change"]["note"]["updatedAt"].get<double>(), 1.6e12);
  EXPECT_TRUE(
      call("change", {{"rid", rid}, {"key", "notes"}, {"op", "update"}, {"id", "zz"}, {"patch", json::object()}})
          .value()["found"] == false);
  EXPECT_FALSE(call("change", {{"rid", rid}, {"key", "notes"}, {"op", "frobnicate"}}));
}

// A change the file could not take is refused with the reason, nothing of it stays in the store, and
// every page is told to read the list again; one the next open would refuse is never written.
TEST_F(StoreCommandsTest, RefusedWritesLeaveTheStoreAsTheFileHoldsIt) {
  const auto rid = call("load", {{"path", "notes.json"}, {"defaults", {{"notes", json::array()}}}}).value();
  change(rid, {{"op", "append"}, {"note", {{"id", "kept"}, {"title", "K"}}}});
  const std::string before = [&] {
    std::ifstream in(file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  json deep = json::object();
  for (int level = 0; level < 300; ++level) deep = json::array({deep});
  struct Case {
    const char* what;
    json args;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"a note over the file's size",
       {{"op", "append"}, {"note", {{"id", "big"}, {"body", std::string(33u << 20, 'x')}}}},
       "larger than 32 MiB"},
      {"a list over the file's size",
       {{"op", "all"}, {"value", json::array({{{"id", "big"}, {"body", std::string(33u << 20, 'x')}}})}},
       "larger than 32 MiB"},
      {"a note nested too deep", {{"op", "append"}, {"note", {{"id", "deep"}, {"body", deep}}}}, "256 levels"},
      {"an update nested too deep", {{"op", "update"}, {"id", "kept"}, {"patch", {{"body", deep}}}}, "256 levels"},
  };
  for (const auto& [what, args, reason] : cases) {
    SCOPED_TRACE(what);
    json sent = args;
    sent["rid"] = rid;
    sent["key"] = "notes";
    auto refused = call("change", sent);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(reason), std::string::npos) << refused.error().substr(0, 300);
    std::ifstream in(file());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "notes"}}).value()["value"], json::parse(before)["notes"]);
  }

  // A write the system refuses, the file staying as it was.
  RefusedWrites refused_writes;
  app_->events.clear();
  const auto revision = call("revision", {{"rid", rid}}).value();
  auto failed = call("change", {{"rid", rid}, {"key", "notes"}, {"op", "remove"}, {"id", "kept"}});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("notes.json"), std::string::npos) << failed.error();
  EXPECT_EQ(call("get", {{"rid", rid}, {"key", "notes"}}).value()["value"].size(), 1u);
  ASSERT_EQ(app_->events.size(), 1u);
  EXPECT_EQ(app_->events[0].payload["change"], json({{"op", "all"}}));
  EXPECT_GT(app_->events[0].payload["revision"].get<std::uint64_t>(), revision.get<std::uint64_t>() + 1);
  EXPECT_FALSE(call("save", {{"rid", rid}}));
}

// A reminder's mark that the file cannot take is refused like any change, but the store keeps it
// through every failed write (undone, every window would raise the reminder again) and the next
// write the file takes holds it.
TEST_F(StoreCommandsTest, MarkTheFileCannotTakeIsKeptUntilAWriteTakesIt) {
  const auto rid = call("load", {{"path", "notes.json"}, {"defaults", {{"notes", json::array()}}}}).value();
  change(rid, {{"op", "append"}, {"note", {{"id", "a"}, {"title", "A"}, {"remind", {{"enabled", true}}}}}});
  change(rid, {{"op", "append"}, {"note", {{"id", "b"}, {"title", "B"}}}});
  const auto marks = [&](const json& notes) { return notes[0]["remind"].value("notified", json::object()); };
  const json marked{{"2025-03-10", true}};
  const auto held_marks = [&] { return marks(call("get", {{"rid", rid}, {"key", "notes"}}).value()["value"]); };

  // Writes the system refuses, the file staying as it was.
  auto refused_writes = std::make_optional<RefusedWrites>();
  app_->events.clear();
  ASSERT_FALSE(call("change", {{"rid", rid}, {"key", "notes"}, {"op", "mark"}, {"id", "a"}, {"date", "2025-03-10"}}));
  EXPECT_EQ(held_marks(), marked);
  // Every window reads the list again, and finds the mark there.
  ASSERT_EQ(app_->events.size(), 1u);
  EXPECT_EQ(app_->events[0].payload["revision"], call("revision", {{"rid", rid}}).value());
  ASSERT_FALSE(call("change", {{"rid", rid}, {"key", "notes"}, {"op", "remove"}, {"id", "b"}}));
  EXPECT_EQ(held_marks(), marked);
  EXPECT_EQ(call("get", {{"rid", rid}, {"key", "notes"}}).value()["value"].size(), 2u);

  refused_writes.reset();
  change(rid, {{"op", "update"}, {"id", "b"}, {"patch", {{"title", "B2"}}}});
  EXPECT_EQ(marks(stored_notes()), marked);
  EXPECT_EQ(stored_notes()[1]["title"], "B2");
}

// The file is made from the texts of the notes kept from earlier writes: after any run of changes
// it must be byte for byte the text of the whole list as the store holds it.
TEST_F(StoreCommandsTest, FileAfterAnyMixOfChangesIsTheTextOfTheWholeList) {
  const auto rid = call("load", {{"path", "notes.json"}, {"defaults", {{"notes", json::array()}}}}).value();
  ASSERT_TRUE(call("save", {{"rid", rid}}));
  std::mt19937 random(22);
  const auto pick = [&](unsigned below) { return static_cast<unsigned>(random() % below); };
  // Few ids, so removes meet several notes of one id and updates land anywhere in the list.
  const auto some_id = [&] { return "n" + std::to_string(pick(12)); };
  for (int step = 0; step < 160; ++step) {
    json args;
    switch (pick(8)) {
      case 0:
      case 1:
        args = {{"op", "append"},
                {"note",
                 {{"id", some_id()},
                  {"title", "Ghi chú " + std::to_string(step)},
                  {"remind", {{"enabled", true}, {"notified", json::object()}}}}}};
        break;
      case 2:
      case 3:
        args = {{"op", "update"}, {"id", some_id()}, {"patch", {{"title", "đã sửa " + std::to_string(step)}}}};
        break;
      case 4:
        args = {{"op", "mark"}, {"id", some_id()}, {"date", "2026-01-" + std::to_string(10 + pick(20))}};
        break;
      case 5:
        args = {{"op", "remove"}, {"id", some_id()}};
        break;
      case 6: {
        // A restore: new notes after the last, held ones replaced anywhere, in one change.
        json notes = json::array();
        for (unsigned count = 1 + pick(3); count > 0; --count)
          notes.push_back({{"id", some_id()},
                           {"title", "từ file " + std::to_string(step)},
                           {"updatedAt", pick(2) == 0 ? 1.0 : 9e12}});
        args = {{"op", "merge"}, {"notes", notes}};
        break;
      }
      default: {
        // The whole list, sent either as a change or as a plain set.
        json list = call("get", {{"rid", rid}, {"key", "notes"}}).value()["value"];
        if (!list.empty()) list.erase(list.begin());
        if (pick(2) == 0) {
          args = {{"op", "all"}, {"value", list}};
        } else {
          ASSERT_TRUE(call("set", {{"rid", rid}, {"key", "notes"}, {"value", list}}));
          ASSERT_TRUE(call("save", {{"rid", rid}}));
        }
      }
    }
    SCOPED_TRACE("step " + std::to_string(step) + ": " + args.dump());
    if (!args.is_null()) change(rid, args);
    const json held{{"notes", call("get", {{"rid", rid}, {"key", "notes"}}).value()["value"]}};
    std::ifstream in(file(), std::ios::binary);
    ASSERT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              qev::base::canonical_json_text(held, qev::base::WholeFloats::as_integer));
  }
}

// The odd notes through each kind of change, from a file written by hand: after each, the file is the
// whole-document writer's text of the list the pages are answered, and the notes no change touched
// are as they were.
TEST_F(StoreCommandsTest, OddNotesKeepTheirTextsThroughEveryKindOfChange) {
  const json odd = odd_notes();
  {
    std::ofstream out(file(), std::ios::binary);
    out << reversed(json{{"notes", odd}}).dump(-1, ' ', true);
  }
  const auto rid = call("load", {{"path", "notes.json"}, {"defaults", {{"notes", json::array()}}}}).value();
  const std::string quoted_id = odd[2]["id"];
  json backup = json::array({{{"id", "tones"}, {"title", "từ bản sao ỹ"}, {"updatedAt", 9e12}},
                             {{"id", "new 𝄞"}, {"body", "\u0001\"\\"}, {"n", 1e21}}});
  const std::vector<json> steps{
      {{"op", "update"}, {"id", quoted_id}, {"patch", {{"title", "đã sửa \"ở đây\""}, {"body", nullptr}}}},
      {{"op", "append"}, {"note", {{"id", "thêm"}, {"remind", {{"notified", {{"2026-01-02", true}}}}}}}},
      {{"op", "mark"}, {"id", "thêm"}, {"date", "2026-01-01"}},
      {{"op", "remove"}, {"id", "numbers"}},
      {{"op", "merge"}, {"notes", backup}},
      {{"op", "all"}, {"value", json::array({odd[0], odd.back(), 1, "text"})}},
      {{"op", "all"}, {"value", json::array()}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.dump().substr(0, 200));
    const json before = call("get", {{"rid", rid}, {"key", "notes"}}).value()["value"];
    ASSERT_FALSE(change(rid, step).is_null());
    const json held = call("get", {{"rid", rid}, {"key", "notes"}}).value()["value"];
    std::ifstream in(file(), std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(text == qev::base::canonical_json_text(json{{"notes", held}}, qev::base::WholeFloats::as_integer));
    // A note the change did not name is as it was.
    if (step["op"] == "all") continue;
    for (const auto& note : held) {
      const json id = note.is_object() ? note.value("id", json()) : json();
      if (id.is_null() || id == step.value("id", json()) || id == "tones") continue;
      const auto old = std::find_if(before.begin(), before.end(),
                                    [&](const json& was) { return was.is_object() && was.value("id", json()) == id; });
      if (old != before.end()) {
        EXPECT_EQ(note, *old);
      }
    }
  }
  EXPECT_EQ(stored_notes(), json::array());
}

// --- another program's edits ---------------------------------------------------------------

class OutsideEditTest : public StoreCommandsTest {
 protected:
  std::uint64_t open_with(const json& notes) {
    std::ofstream(file()) << json{{"notes", notes}, {"other", 1}}.dump();
    return call("load", {{"path", "notes.json"}, {"defaults", {{"notes", json::array()}}}, {"autoSave", 100}})
        .value()
        .get<std::uint64_t>();
  }
  // Another program's text of the file, renamed over it (as a sync tool writes) or written in place.
  void write_outside(const std::string& text, bool in_place) const {
    if (in_place) {
      std::ofstream(file(), std::ios::trunc | std::ios::binary) << text;
      return;
    }
    std::ofstream(folder() / "sync.tmp", std::ios::binary) << text;
    fs::rename(folder() / "sync.tmp", file());
  }
  fs::path folder() const { return app_->data_dir(); }
  std::string bytes() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Runs the main loop until every page is told of the file as the store took it up.
  json told_of_file(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const auto& event : app_->events)
        if (event.event == "store-changed" && event.payload["key"].is_null()) return event.payload;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return nullptr;
      (void)app_->wait_for_posts(app_->posted_count() + 1,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
      app_->run_posted();
    }
  }
  json held() { return call("get", {{"rid", rid_}, {"key", "notes"}}).value()["value"]; }
  static json titles(const json& notes) {
    json by_id = json::object();
    for (const auto& note : notes) by_id[note["id"].get<std::string>()] = note["title"];
    return by_id;
  }

  std::uint64_t rid_ = 0;
};

// Notes A and B; another program changes A and adds C, either way it writes the file. The store
// shows that by itself, and the program's next change (of B) is laid over it, note by note.
TEST_F(OutsideEditTest, AnotherProgramsEditIsTakenUpAndKeptUnderTheProgramsChange) {
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "written in place" : "renamed over the file");
    app_ = std::make_shared<qev::testing::FakeApp>();
    service_ = qev::store::store_service(qev::notes::store_rules());
    rid_ = open_with({{{"id", "a"}, {"title", "A"}}, {{"id", "b"}, {"title", "B"}}});
    const json outside{
        {"notes",
         {{{"id", "a"}, {"title", "A from sync"}}, {{"id", "b"}, {"title", "B"}}, {{"id", "c"}, {"title", "C"}}}},
        {"other", 2}};
    write_outside(outside.dump(), in_place);
    const json told = told_of_file();
    ASSERT_FALSE(told.is_null()) << "no page was told of the file";
    EXPECT_EQ(told["change"]["op"], "all");
    EXPECT_EQ(told["revision"], call("revision", {{"rid", rid_}}).value());
    EXPECT_EQ(titles(held()), json({{"a", "A from sync"}, {"b", "B"}, {"c", "C"}}));
    EXPECT_EQ(bytes(), outside.dump()) << "taking the file up wrote it";

    // Changed again outside, and this time the program changes B before it has looked.
    const json again{
        {"notes", {{{"id", "a"}, {"title", "A again"}}, {{"id", "b"}, {"title", "B"}}, {{"id", "c"}, {"title", "C"}}}},
        {"other", 3}};
    write_outside(again.dump(), in_place);
    change(rid_, {{"op", "update"}, {"id", "b"}, {"patch", {{"title", "B2"}}}});
    const json stored = json::parse(bytes());
    EXPECT_EQ(titles(stored["notes"]), json({{"a", "A again"}, {"b", "B2"}, {"c", "C"}}));
    EXPECT_EQ(stored["other"], 3);
  }
}

// A quit with nothing changed leaves the file as another program wrote it, byte for byte; one with
// a change still unwritten writes it over the other program's text.
TEST_F(OutsideEditTest, QuitWritesOnlyWhatIsNotWrittenYet) {
  rid_ = open_with({{{"id", "a"}, {"title", "A"}}});
  const std::string outside = R"({ "notes": [ {"id": "a", "title": "A2"} ], "other": 1 })";
  write_outside(outside, false);
  service_.finish();
  EXPECT_EQ(bytes(), outside);

  ASSERT_TRUE(call("set", {{"rid", rid_}, {"key", "late"}, {"value", true}}));
  service_.finish();
  const json stored = json::parse(bytes());
  EXPECT_EQ(stored["late"], true);
  EXPECT_EQ(titles(stored["notes"]), json({{"a", "A2"}}));
}

// A file another program leaves unreadable is never written over: pages are told why, changes are
// refused with that reason, and once it reads again it is taken up and changes go on.
TEST_F(OutsideEditTest, UnreadableFileIsNotWrittenOverAndTakenUpOnceItReads) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"notes": [{"id": "a", "tit)", "notes.json"},
      {R"({"notes": {"a": 1}})", "`notes` does not hold a list"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    app_ = std::make_shared<qev::testing::FakeApp>();
    service_ = qev::store::store_service(qev::notes::store_rules());
    rid_ = open_with({{{"id", "a"}, {"title", "A"}}});
    write_outside(text, true);
    const json told = told_of_file();
    ASSERT_FALSE(told.is_null());
    ASSERT_TRUE(told["change"].contains("problem"));
    const std::string problem = told["change"]["problem"];
    EXPECT_NE(problem.find(reason), std::string::npos) << problem;
    auto refused = call("change", {{"rid", rid_}, {"key", "notes"}, {"op", "remove"}, {"id", "a"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), problem);
    EXPECT_EQ(call("get", {{"rid", rid_}, {"key", "notes"}}).error(), problem);
    service_.finish();
    EXPECT_EQ(bytes(), text);

    app_->events.clear();
    write_outside(json{{"notes", {{{"id", "x"}, {"title", "X"}}}}}.dump(), false);
    const json back = told_of_file();
    ASSERT_FALSE(back.is_null());
    EXPECT_FALSE(back["change"].contains("problem"));
    EXPECT_EQ(titles(held()), json({{"x", "X"}}));
    change(rid_, {{"op", "append"}, {"note", {{"id", "y"}, {"title", "Y"}}}});
    EXPECT_EQ(titles(json::parse(bytes())["notes"]), json({{"x", "X"}, {"y", "Y"}}));
  }
}

// A note changed both here and in the file keeps the version changed later, with the reminder marks
// of both, and pages hear which note's other version was replaced.
TEST_F(OutsideEditTest, NoteChangedOnBothSidesKeepsTheLaterVersion) {
  struct Case {
    const char* what;
    double outside_updated;
    const char* kept;
    const char* title;
  };
  for (const auto& [what, outside_updated, kept, title] :
       {Case{"changed later outside", 9e12, "file", "B from sync"}, Case{"changed later here", 1.0, "program", "B2"}}) {
    SCOPED_TRACE(what);
    app_ = std::make_shared<qev::testing::FakeApp>();
    service_ = qev::store::store_service(qev::notes::store_rules());
    rid_ = open_with({{{"id", "a"}, {"title", "A"}},
                      {{"id", "b"}, {"title", "B"}, {"remind", {{"enabled", true}, {"notified", json::object()}}}}});
    write_outside(json{{"notes",
                        {{{"id", "a"}, {"title", "A"}},
                         {{"id", "b"},
                          {"title", "B from sync"},
                          {"updatedAt", outside_updated},
                          {"remind", {{"enabled", true}, {"notified", {{"2025-01-01", true}}}}}}}}}
                      .dump(),
                  false);
    change(rid_, {{"op", "update"}, {"id", "b"}, {"patch", {{"title", "B2"}}}});
    change(rid_, {{"op", "mark"}, {"id", "b"}, {"date", "2025-02-02"}});
    const json stored = json::parse(bytes())["notes"];
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1]["title"], title);
    EXPECT_EQ(stored[1]["remind"]["notified"], json({{"2025-01-01", true}, {"2025-02-02", true}}));
    const json told = told_of_file();
    ASSERT_FALSE(told.is_null());
    const char* other = std::string(kept) == "file" ? "B2" : "B from sync";
    EXPECT_EQ(told["change"]["replaced"],
              json::array({{{"id", "b"}, {"title", title}, {"replacedTitle", other}, {"kept", kept}}}));
  }
}

}  // namespace
