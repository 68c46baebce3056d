#pragma once

// Which platform commands ("plugin:<service>|<command>") each window's page may call, and which
// addresses the URL opener may open. Built once at start-up and only read afterwards.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace qev::config {

// A wildcard pattern over labels and addresses: `*` stands for any run of characters (none
// included), every other character for itself. It admits a text only when it matches all of it.
class LabelPattern {
 public:
  // Fails for the wildcard characters of richer glob dialects, which this matcher would otherwise
  // take literally and so admit less (or other) than the pattern's author meant.
  static Result<LabelPattern> compile(std::string_view source);

  bool admits(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  LabelPattern() = default;
  std::string source_;
  // The literal runs between the stars, and whether the pattern starts or ends with a star.
  std::vector<std::string> literals_;
  bool leading_star_ = false;
  bool trailing_star_ = false;
};

// Every grant of this program is for its own pages: those served from the embedded assets.
enum class GrantOrigin { local };

struct CommandGrant {
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> web_views;
  GrantOrigin origin = GrantOrigin::local;
  std::optional<std::uint64_t> scope;  // key into CapabilitySet::command_scopes
};

// Values that a service reads and interprets itself.
struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

enum class CallDecision { platform_command, own_command, refused };

struct CapabilitySet {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> service_scopes;
  // On: the program's own commands would need a grant like platform commands.
  bool own_command_check = false;
  // The program's own commands that only the windows these admit may call, whatever else grants
  // them: a widget's resize gives the calling window a widget layout's size, which would shrink
  // any other window below its page.
  std::map<std::string, std::vector<LabelPattern>, std::less<>> own_command_windows;

  // Every web view here is labelled like the window that hosts it, so one label serves both
  // the window and the web-view patterns.
  CallDecision decide(std::string_view command, std::string_view window_label, bool local_page) const;
  // Whether the URL opener's scope admits the address.
  bool opener_allows(std::string_view url) const;
};

Result<CapabilitySet> build_capability_set();

}  // namespace qev::config
