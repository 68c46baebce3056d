#pragma once

// Reads a command's arguments from its call, with the error texts that the pages receive when an
// argument is missing or of the wrong kind.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform_api/app.hpp"
#include "settings/own_writes.hpp"

namespace qev::shell {

class CommandArgs {
 public:
  CommandArgs(const platform::CommandCall& call, settings::OwnWrites& own_writes)
      : call_(call), own_writes_(own_writes) {}

  // Taken from the call itself; the payload is not looked at.
  Result<platform::AppHandle> app() const;
  Result<platform::Window*> calling_window() const;
  // Where a command that writes settings.json notes its write.
  settings::OwnWrites& own_writes() const { return own_writes_; }

  // Read from the payload's member `key`.
  Result<bool> flag(std::string_view key) const;
  Result<std::string> text(std::string_view key) const;
  Result<nlohmann::json> any_json(std::string_view key) const;
  // Absent and null both give none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;

 private:
  // The member, none when absent; an error for a byte body.
  Result<const nlohmann::json*> member(std::string_view key) const;
  Error invalid(std::string_view key, const std::string& detail) const;
  Error missing(std::string_view key) const;
  Error mismatch(std::string_view key, const nlohmann::json& found, std::string_view expected) const;

  const platform::CommandCall& call_;
  settings::OwnWrites& own_writes_;
};

// How a type-mismatch message names a JSON value: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe_json_value(const nlohmann::json& value);

}  // namespace qev::shell
