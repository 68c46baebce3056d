#pragma once

// What the store service is told at start-up about the one file pages open through it: its name
// and the rule by which a page's change of it is made. The service itself knows no file's contents.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "store/key_value_store.hpp"

namespace qev::store {

struct StoreRules {
  // The one store file pages open, a bare name in the data folder. It is read on a thread of its
  // own as the program starts, so the first window's page finds it read.
  std::string file_name;
  // The member by which a change finds an element of a list without reading the list.
  std::string id_field;
  // Refuses a file whose object pages cannot work with, like a file that cannot be read; the error
  // text follows the file's path.
  std::function<Status(const KeyValueStore::Document& document)> check_file;
  // One change of a key's value, in place, from the page's arguments: as KeyValueStore::change
  // takes an edit, with `told` filled with what other copies of the value need to follow it (and
  // "found": false when what the change names is not there).
  std::function<Result<bool>(KeyValueStore::List& value, nlohmann::json& args, nlohmann::json& told)> apply_change;
  // Whether undoing the change would start again the work that made it: the store then holds it
  // over a failed write (see KeyValueStore::change).
  std::function<bool(const nlohmann::json& args)> held;
  // A key's value changed both by the program and by another program in the file since the
  // program last read or wrote it: as KeyValueStore::Outside's merge.
  std::function<void(const std::string& key, const nlohmann::json& base, nlohmann::json& ours,
                     const nlohmann::json& theirs, nlohmann::json& told)>
      merge;
};

}  // namespace qev::store
