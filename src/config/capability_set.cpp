/*
 * Decides which commands a page may call and which URLs may be opened, from tables fixed at
 * compile time. build_capability_set turns the tables into keys of the form
 * "plugin:service|command", each granted to the same window patterns, and adds the opener's URL
 * patterns and the window limit of single commands. decide() then looks a command up in those maps
 * and matches the window label, while opener_allows() matches a URL. Both rely on LabelPattern,
 * which is cut at its stars by compile() and matched piece by piece by admits().
 */
#include "config/capability_set.hpp"

#include <array>
#include <span>

namespace qev::config {
namespace {

// The span only points at one of the arrays below, which works because they are constants that
// live as long as the program.
struct ServiceCommands {
  std::string_view service;
  std::span<const std::string_view> commands;
};

// `platform_version` reports the version of this shell layer, not of the program.
constexpr std::array<std::string_view, 8> kApp{"bundle_type",
                                               "identifier",
                                               "name",
                                               "platform_version",
                                               "register_listener",
                                               "remove_listener",
                                               "supports_multiple_windows",
                                               "version"};
// The stated size has to equal the length of the list. Too small a number does not compile; too
// large a one pads the array with empty names, and build_capability_set would then grant the key
// "plugin:autostart|".
constexpr std::array<std::string_view, 3> kAutostart{"disable", "enable", "is_enabled"};
constexpr std::array<std::string_view, 3> kDialog{"message", "open", "save"};
constexpr std::array<std::string_view, 4> kEvent{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 2> kFs{"read_text_file", "write_text_file"};
constexpr std::array<std::string_view, 5> kImage{"from_bytes", "from_path", "new", "rgba", "size"};
// Names such as "get", "new" and "is_enabled" recur in other tables. The service name in the key
// keeps those grants apart.
constexpr std::array<std::string_view, 22> kMenu{"append",
                                                 "create_default",
                                                 "get",
                                                 "insert",
                                                 "is_checked",
                                                 "is_enabled",
                                                 "items",
                                                 "new",
                                                 "popup",
                                                 "prepend",
                                                 "remove",
                                                 "remove_at",
                                                 "set_accelerator",
                                                 "set_as_app_menu",
                                                 "set_as_help_menu_for_nsapp",
                                                 "set_as_window_menu",
                                                 "set_as_windows_menu_for_nsapp",
                                                 "set_checked",
                                                 "set_enabled",
                                                 "set_icon",
                                                 "set_text",
                                                 "text"};
constexpr std::array<std::string_view, 16> kNotification{"batch",
                                                         "cancel",
                                                         "check_permissions",
                                                         "create_channel",
                                                         "delete_channel",
                                                         "get_active",
                                                         "get_pending",
                                                         "is_permission_granted",
                                                         "list_channels",
                                                         "notify",
                                                         "permission_state",
                                                         "register_action_types",
                                                         "register_listener",
                                                         "remove_active",
                                                         "request_permission",
                                                         "show"};
constexpr std::array<std::string_view, 2> kOpener{"open_url", "reveal_item_in_dir"};
constexpr std::array<std::string_view, 8> kPath{"basename", "dirname",   "extname", "is_absolute",
                                                "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 2> kProcess{"exit", "restart"};
constexpr std::array<std::string_view, 1> kResources{"close"};
constexpr std::array<std::string_view, 16> kStore{"change",   "clear", "delete", "entries", "get",    "get_store",
                                                  "has",      "keys",  "length", "load",    "reload", "reset",
                                                  "revision", "save",  "set",    "values"};
// No tray command set exists in this shell; the grants are kept so that the set stays whole.
constexpr std::array<std::string_view, 12> kTray{"get_by_id",
                                                 "new",
                                                 "remove_by_id",
                                                 "set_icon",
                                                 "set_icon_as_template",
                                                 "set_icon_with_as_template",
                                                 "set_menu",
                                                 "set_show_menu_on_left_click",
                                                 "set_temp_dir_path",
                                                 "set_title",
                                                 "set_tooltip",
                                                 "set_visible"};
constexpr std::array<std::string_view, 4> kUpdater{"check", "download", "download_and_install", "install"};
constexpr std::array<std::string_view, 4> kWebview{"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                                   "webview_size"};
// Queries, close and set_position only: widgets size and style themselves through the program's
// own commands, and nothing may show, hide, resize, focus or drag a window from a page.
constexpr std::array<std::string_view, 30> kWindow{"activity_name",
                                                   "available_monitors",
                                                   "close",
                                                   "current_monitor",
                                                   "cursor_position",
                                                   "get_all_windows",
                                                   "inner_position",
                                                   "inner_size",
                                                   "internal_toggle_maximize",
                                                   "is_always_on_top",
                                                   "is_closable",
                                                   "is_decorated",
                                                   "is_enabled",
                                                   "is_focused",
                                                   "is_fullscreen",
                                                   "is_maximizable",
                                                   "is_maximized",
                                                   "is_minimizable",
                                                   "is_minimized",
                                                   "is_resizable",
                                                   "is_visible",
                                                   "monitor_from_point",
                                                   "outer_position",
                                                   "outer_size",
                                                   "primary_monitor",
                                                   "scale_factor",
                                                   "scene_identifier",
                                                   "set_position",
                                                   "theme",
                                                   "title"};

// A table takes effect only through its row here, and the first field becomes the service part of
// the key. Without a row, its commands get no grant and decide() refuses them.
constexpr std::array<ServiceCommands, 17> kGrantedCommands{{
    {"app", kApp},
    {"autostart", kAutostart},
    {"dialog", kDialog},
    {"event", kEvent},
    {"fs", kFs},
    {"image", kImage},
    {"menu", kMenu},
    {"notification", kNotification},
    {"opener", kOpener},
    {"path", kPath},
    {"process", kProcess},
    {"resources", kResources},
    {"store", kStore},
    {"tray", kTray},
    {"updater", kUpdater},
    {"webview", kWebview},
    {"window", kWindow},
}};

// Labels that receive every grant in the tables above. All but the last must match exactly, so
// "notes" does not admit "notes-2". "widget-*" admits "widget-7" and also plain "widget-", since a
// star may stand for nothing.
constexpr std::array<std::string_view, 6> kWindowPatterns{"about", "converter", "main",
                                                          "notes", "settings",  "widget-*"};
// Leaves out the about, converter, notes and settings windows, so decide() refuses them the
// commands listed next.
constexpr std::array<std::string_view, 2> kWidgetPatterns{"main", "widget-*"};
// Commands named here are tied to kWidgetPatterns. One of the program's own commands that is not
// named here has no window limit from these tables.
constexpr std::array<std::string_view, 1> kWidgetOnlyCommands{"resize_widget"};
constexpr std::array<std::string_view, 4> kOpenerUrlPatterns{"mailto:*", "tel:*", "http://*", "https://*"};

// One fitting pattern is enough, and an empty list admits no label.
bool admits_any(const std::vector<LabelPattern>& patterns, std::string_view label) {
  for (const auto& pattern : patterns)
    if (pattern.admits(label)) return true;
  return false;
}

// Each value should be an object with a "url" string. Values of another shape and patterns that do
// not compile are skipped as if they were absent. Patterns are compiled again on each call, so the
// lists stay plain JSON.
bool any_url_pattern_admits(const std::vector<nlohmann::json>& values, std::string_view url) {
  for (const auto& value : values) {
    if (!value.is_object()) continue;
    auto member = value.find("url");
    if (member == value.end() || !member->is_string()) continue;
    auto pattern = LabelPattern::compile(member->get_ref<const std::string&>());
    if (pattern && pattern.value().admits(url)) return true;
  }
  return false;
}

}  // namespace

Result<LabelPattern> LabelPattern::compile(std::string_view source) {
  // The star is the only wildcard. Other glob signs are refused, not read as ordinary characters,
  // so a pattern written for a richer syntax fails visibly instead of matching something
  // unexpected.
  for (char c : std::string_view("?[]{}\\"))
    if (source.find(c) != std::string_view::npos)
      return fail("invalid pattern `" + std::string(source) + "`: `" + std::string(1, c) + "` is not supported");
  LabelPattern pattern;
  pattern.source_ = std::string(source);
  pattern.leading_star_ = source.starts_with('*');
  pattern.trailing_star_ = source.ends_with('*');
  std::size_t start = 0;
  // Cuts the source at its stars and keeps the non-empty pieces: "widget-*" gives one literal,
  // "a*b*c" gives three and "*" gives none. Whether a star stood at either end survives only in
  // the two flags set above.
  while (start <= source.size()) {
    const auto star = source.find('*', start);
    const auto literal = source.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start);
    if (!literal.empty()) pattern.literals_.emplace_back(literal);
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  return pattern;
}

bool LabelPattern::admits(std::string_view text) const {
  // This test has to come first. Past it the pattern holds a star, so an end without one has a
  // literal beside it, and front() and back() below are never called on an empty list.
  if (source_.find('*') == std::string::npos) return text == source_;
  std::size_t position = 0;
  std::size_t end = text.size();
  std::size_t first = 0;
  std::size_t last = literals_.size();
  if (!leading_star_) {
    if (!text.starts_with(literals_.front())) return false;
    position = literals_.front().size();
    first = 1;
  }
  if (!trailing_star_) {
    // "ab*ba" against "aba" shows why the lengths are compared: the prefix leaves position at 2,
    // so one character remains where the suffix needs two, although the text both starts with "ab"
    // and ends with "ba".
    const std::string& suffix = literals_.back();
    // The suffix may not reuse characters that the prefix already took.
    if (text.size() - position < suffix.size() || !text.ends_with(suffix)) return false;
    end = text.size() - suffix.size();
    --last;
  }
  // Leaves the suffix out of the search, while offsets stay the same as in the full text.
  const std::string_view middle = text.substr(0, end);
  // Taking the leftmost place for each piece leaves the most room for the later ones, so no retry
  // is needed. For "a*b*c" and "axbyc", position starts at 1 and end is 4; "b" is found at 2,
  // position becomes 3, and the text is admitted.
  for (std::size_t i = first; i < last; ++i) {
    const auto found = middle.find(literals_[i], position);
    if (found == std::string_view::npos) return false;
    position = found + literals_[i].size();
  }
  return true;
}

CallDecision CapabilitySet::decide(std::string_view command, std::string_view window_label, bool local_page) const {
  // A denial is checked before anything else, so no grant or default further down can override it.
  if (denied_commands.contains(command)) return CallDecision::refused;

  bool granted = false;
  if (auto entry = allowed_commands.find(command); entry != allowed_commands.end()) {
    for (const auto& grant : entry->second) {
      // Only a local grant used by a local page counts. Since nothing else sets granted, a page
      // that is not local ends up refused on every path through this method.
      const bool origin_fits = grant.origin == GrantOrigin::local && local_page;
      if (origin_fits && (admits_any(grant.windows, window_label) || admits_any(grant.web_views, window_label))) {
        granted = true;
        break;
      }
    }
  }

  // Plugin commands end here and always need a grant; they never reach the more open rule for own
  // commands. Unless denied, "plugin:fs|read_text_file" from the local page in "main" is a
  // platform command, while a plugin command that appears in no table is refused.
  if (command.starts_with("plugin:")) return granted ? CallDecision::platform_command : CallDecision::refused;
  // A command without an entry is not limited by window. "resize_widget" has one, so a call from
  // "settings" is refused here even on a local page, while one from "widget-3" goes on.
  if (auto only = own_command_windows.find(command);
      only != own_command_windows.end() && !admits_any(only->second, window_label))
    return CallDecision::refused;
  // With the check off, a local page needs no grant for an own command, so this line must stay
  // below the denial and window tests that can still refuse it.
  if (!own_command_check && local_page) return CallDecision::own_command;
  return granted ? CallDecision::own_command : CallDecision::refused;
}

bool CapabilitySet::opener_allows(std::string_view url) const {
  auto scope = service_scopes.find("opener");
  // Without a scope for the opener, no URL may be opened. With one, a URL that both lists admit is
  // refused, because deny is tested first.
  if (scope == service_scopes.end()) return false;
  return !any_url_pattern_admits(scope->second.deny, url) && any_url_pattern_admits(scope->second.allow, url);
}

namespace {

template <std::size_t size>
Result<std::vector<LabelPattern>> compile_all(const std::array<std::string_view, size>& sources) {
  // Stops at the first pattern that does not compile and passes its error on, so a caller never
  // receives a partial list.
  std::vector<LabelPattern> patterns;
  for (auto source : sources) {
    auto pattern = LabelPattern::compile(source);
    if (!pattern) return Error{pattern.error()};
    patterns.push_back(std::move(pattern).value());
  }
  return patterns;
}

}  // namespace

Result<CapabilitySet> build_capability_set() {
  auto compiled = compile_all(kWindowPatterns);
  if (!compiled) return Error{compiled.error()};
  // Kept const and not moved from, because the loop below builds every grant from this same list.
  const std::vector<LabelPattern> windows = std::move(compiled).value();
  auto widgets = compile_all(kWidgetPatterns);
  if (!widgets) return Error{widgets.error()};

  CapabilitySet set;
  for (const auto& [service, commands] : kGrantedCommands) {
    for (auto command : commands) {
      // "app" and "version" become "plugin:app|version". decide() looks the command up in exactly
      // this spelling, so the prefix and the bar must match what callers pass to it.
      std::string key = "plugin:" + std::string(service) + "|" + std::string(command);
      set.allowed_commands.emplace(
          std::move(key), std::vector<CommandGrant>{CommandGrant{windows, {}, GrantOrigin::local, std::nullopt}});
    }
  }

  ScopeLists opener;
  // The member has to be called "url", the name any_url_pattern_admits reads. These patterns are
  // not compiled here: one that compile() rejects would not make this function fail, it would just
  // never match.
  for (auto url : kOpenerUrlPatterns) opener.allow.push_back({{"url", std::string(url)}});
  set.service_scopes.emplace("opener", std::move(opener));
  for (auto command : kWidgetOnlyCommands) set.own_command_windows.emplace(std::string(command), widgets.value());
  // Local pages depend on this for the program's own commands. The loop above grants plugin keys
  // only, so with the check on, decide() would find no grant for an own command and refuse it.
  set.own_command_check = false;
  return set;
}

}  // namespace qev::config
