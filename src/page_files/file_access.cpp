/*
 * Carries out a page's text file commands and checks its dialog requests. A picked path is first
 * resolved to a file and granted in `PickedPaths`; text_file_work later looks that grant up,
 * checks the JSON arguments and returns a closure that does the reading or writing. The closure
 * owns copies of all it needs, so it can outlive the arguments and run on another thread. Failures
 * come back as results whose text names the path or the command.
 */
#include "page_files/file_access.hpp"

#include <algorithm>
#include <optional>

#include "base/file_io.hpp"
#include "base/utf8.hpp"

namespace qev::page_files {

using nlohmann::json;

namespace {

// The object and presence checks must come before the lookup: `args` is const, and nlohmann's
// const operator[] requires the key to exist.
Result<std::string> text_member(const json& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || !args[name].is_string())
    return fail(std::string("needs a text argument `") + name + "`");
  return args[name].get<std::string>();
}

}  // namespace

Result<base::ChosenFile> look_at_pick(const std::string& path, PickedPaths::Use use) {
  const bool reading = use == PickedPaths::Use::read;
  auto chosen = base::look_at_chosen_file(path, !reading);
  if (!chosen) return fail(std::string(reading ? "cannot read " : "cannot write ") + path + ": " + chosen.error());
  return chosen;
}

Result<std::string> read_text_file(const std::string& path, const base::ChosenFile& picked) {
  // The size limit applies to the raw bytes, before the mark is dropped and before ill-formed
  // bytes grow into three-byte U+FFFD.
  auto bytes = base::read_chosen_file(picked, base::kStoreFileLimit);
  if (!bytes) return fail("cannot read " + path + ": " + bytes.error());
  std::string_view text = bytes.value();
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return base::to_valid_utf8(text);
}

Result<TextPart> read_text_part(const std::string& path, const base::ChosenFile& picked, std::uintmax_t from,
                                std::size_t length) {
  // A character is at most four bytes: three more let the part end where one does.
  constexpr std::size_t kLongestRest = 3;
  auto part = base::read_chosen_file_part(picked, from, length + kLongestRest, base::kStoreFileLimit);
  if (!part) return fail("cannot read " + path + ": " + part.error());
  const std::string& bytes = part.value().bytes;
  // Near the end of the file fewer than `length` bytes arrive, and the part then ends with them.
  // Otherwise the cut moves past continuation bytes: with `length` 65536 and a three-byte
  // character starting at offset 65535, it goes from 65536 to 65538, and the next part starts on a
  // fresh character.
  std::size_t cut = std::min(length, bytes.size());
  const auto continues = [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; };
  while (cut < bytes.size() && cut < length + kLongestRest && continues(bytes[cut])) ++cut;
  std::string_view text(bytes.data(), cut);
  // Only the file's very start can hold a byte-order mark; the same bytes further on are text and
  // stay.
  if (from == 0 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const base::FileStamp& stamp = part.value().stamp;
  // `next` counts raw file bytes, including a dropped mark, so it can differ from the length of
  // the text. Callers must continue from `next`, not from what they received.
  return TextPart{base::to_valid_utf8(text), from + cut, stamp.size,
                  std::to_string(stamp.size) + "-" + std::to_string(stamp.modified_ns)};
}

Status write_text_file(const std::string& path, const base::ChosenFile& picked, std::string_view text) {
  auto written = base::replace_chosen_file_atomically(picked, text);
  if (!written) return fail("cannot write " + path + ": " + written.error());
  return {};
}

// Checks run from command to path to grant to the remaining arguments, and none of them reads or
// writes the file. Only calling the returned work does that.
Result<TextFileWork> text_file_work(const PickedPaths& picked, std::string_view command, const json& args) {
  const bool reading = command == "read_text_file";
  if (!reading && command != "write_text_file")
    return fail("plugin:fs|" + std::string(command) + " is not available in this program");
  const std::string name = "plugin:fs|" + std::string(command);
  auto path = text_member(args, "path");
  if (!path) return fail(name + " " + path.error());
  // The grant is looked up by the exact path text and separately for each use, so a path picked
  // for saving can't be read through that pick.
  const base::ChosenFile* chosen =
      picked.find(path.value(), reading ? PickedPaths::Use::read : PickedPaths::Use::write);
  if (!chosen)
    return fail(name + ": " + path.value() + " was not chosen in a file " + (reading ? "open" : "save") +
                " dialog of this window; a page may " + (reading ? "read" : "write") + " only such files");
  if (reading && args.contains("from")) {
    // An unsigned number too large for int64 turns negative in this conversion and is refused as
    // well, so the later conversion to uintmax_t keeps the value.
    if (!args["from"].is_number_integer() || args["from"].get<std::int64_t>() < 0)
      return fail(name + " needs `from` as a byte count");
    std::optional<std::string> stamp;
    if (args.contains("stamp")) {
      auto given = text_member(args, "stamp");
      if (!given) return fail(name + " " + given.error());
      stamp = std::move(given).value();
    }
    // `*chosen` is copied because the pointer leads into the window's map, where a new pick may
    // overwrite the entry before the work runs.
    return TextFileWork([path = std::move(path).value(), chosen = *chosen, from = args["from"].get<std::uintmax_t>(),
                         stamp = std::move(stamp)]() -> Result<json> {
      auto part = read_text_part(path, chosen, from);
      if (!part) return fail(part.error());
      // The comparison follows the read because the stamp arrives together with the bytes it
      // describes. On a mismatch the part is discarded, so the page can't join pieces of two file
      // states.
      if (stamp && *stamp != part.value().stamp)
        return fail("cannot read " + path + ": the file changed while it was read");
      return json{{"text", std::move(part.value().text)},
                  {"next", part.value().next},
                  {"size", part.value().size},
                  {"stamp", std::move(part.value().stamp)}};
    });
  }
  if (reading) {
    return TextFileWork([path = std::move(path).value(), chosen = *chosen]() -> Result<json> {
      auto text = read_text_file(path, chosen);
      if (!text) return fail(text.error());
      return json(std::move(text).value());
    });
  }
  auto contents = text_member(args, "contents");
  if (!contents) return fail(name + " " + contents.error());
  return TextFileWork(
      [path = std::move(path).value(), chosen = *chosen, contents = std::move(contents).value()]() -> Result<json> {
        if (auto written = write_text_file(path, chosen, contents); !written) return fail(written.error());
        return json(nullptr);
      });
}

// Runs the work at once on the calling thread, which may therefore wait on the file system.
Result<json> run_text_file_command(const PickedPaths& picked, std::string_view command, const json& args) {
  auto work = text_file_work(picked, command, args);
  if (!work) return fail(work.error());
  return work.value()();
}

Result<FileDialogRequest> read_file_dialog_request(std::string_view command, const json& args) {
  const std::string name = "plugin:dialog|" + std::string(command);
  if (command != "save" && command != "open") return fail(name + " is not available in this program");
  if (!args.is_object() && !args.is_null()) return fail(name + " needs an object of options");
  // Null arguments count as an empty set of options, so a dialog can be requested without any.
  const json options = args.is_object() ? args : json::object();
  FileDialogRequest request;
  request.save = command == "save";
  // Only the JSON boolean true counts as asking; false, null, 1 or the text "true" don't trigger
  // the refusal.
  const auto asks_for = [&](const char* key) { return options.contains(key) && options[key] == true; };
  if (asks_for("multiple") || asks_for("directory"))
    return fail(name + " picks one file: `multiple` and `directory` are not offered");
  // A null option is treated like an absent one and leaves the request's field empty; any other
  // non-text value refuses the whole request.
  for (const char* key : {"title", "defaultPath"}) {
    if (!options.contains(key) || options[key].is_null()) continue;
    if (!options[key].is_string()) return fail(name + ": `" + key + "` must be text");
    (key == std::string_view("title") ? request.title : request.default_path) = options[key].get<std::string>();
  }
  if (options.contains("filters") && !options["filters"].is_null()) {
    const auto& filters = options["filters"];
    if (!filters.is_array()) return fail(name + ": `filters` must be a list");
    // One malformed filter fails the request instead of being skipped. An empty filter list, or a
    // filter with no extensions, passes through unchanged.
    for (const auto& entry : filters) {
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
          !entry.contains("extensions") || !entry["extensions"].is_array())
        return fail(name + ": every filter needs a text `name` and a list of `extensions`");
      FileFilter filter{entry["name"].get<std::string>(), {}};
      for (const auto& extension : entry["extensions"]) {
        if (!extension.is_string() || extension.get_ref<const std::string&>().empty())
          return fail(name + ": a filter's extensions must be non-empty texts");
        filter.extensions.push_back(extension.get<std::string>());
      }
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

Result<std::string> read_message_request(const json& args) {
  auto text = text_member(args, "message");
  if (!text) return fail("plugin:dialog|message " + text.error());
  return text;
}

}  // namespace qev::page_files
