/*
 * Pins down which commands and addresses the program's windows may use. One capability set is
 * built on first use and shared by the tests, which first compare its tables with exact expected
 * contents and then ask it for decisions by command name, window label and origin of the page. The
 * label patterns that those grants rest on are tested separately, both for what they match and for
 * the wildcards they refuse to compile. A changed grant therefore has to be changed here as well,
 * in the counts and often in the decision table.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/capability_set.hpp"

namespace {

using nlohmann::json;
using qev::config::CallDecision;
using qev::config::CapabilitySet;
using qev::config::GrantOrigin;
using qev::config::LabelPattern;

// Built once, by whichever test asks first, so a build error is recorded against that test alone.
// The lambda has to return a value, which rules out the ASSERT macros; it records the failure and
// goes on with an empty set, and the tests that count entries then fail too.
const CapabilitySet& capabilities() {
  static const CapabilitySet set = [] {
    auto built = qev::config::build_capability_set();
    if (!built) ADD_FAILURE() << built.error();
    return built ? std::move(built).value() : CapabilitySet{};
  }();
  return set;
}

// Gives 103 labels: five fixed ones and the 98 widgets numbered 2 to 99. The numbers start at 2,
// so there is no `widget-1` among them.
std::vector<std::string> program_window_labels() {
  std::vector<std::string> labels{"main", "notes", "settings", "converter", "about"};
  for (int n = 2; n <= 99; ++n) labels.push_back("widget-" + std::to_string(n));
  return labels;
}

TEST(CapabilitySet, GrantsEachOfItsCommandsOnceToTheSixWindowPatterns) {
  const auto& set = capabilities();
  EXPECT_EQ(set.allowed_commands.size(), 142u);
  std::map<std::string, int> per_service;
  for (const auto& [key, grants] : set.allowed_commands) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(key.starts_with("plugin:"));
    const auto bar = key.find('|');
    // Without the bar the length below would be computed from npos. For `plugin:window|close` the
    // bar is at index 13, so the service is the 6 characters from index 7, `window`.
    ASSERT_NE(bar, std::string::npos);
    ++per_service[key.substr(7, bar - 7)];
    // Must hold before `grants[0]` is read; it also means that no command is granted twice.
    ASSERT_EQ(grants.size(), 1u);
    std::vector<std::string> windows;
    for (const auto& pattern : grants[0].windows) windows.push_back(pattern.source());
    // Compared in order as well as content, so the patterns have to come out sorted by name.
    EXPECT_EQ(windows, (std::vector<std::string>{"about", "converter", "main", "notes", "settings", "widget-*"}));
    EXPECT_TRUE(grants[0].web_views.empty());
    EXPECT_EQ(grants[0].origin, GrantOrigin::local);
    EXPECT_FALSE(grants[0].scope.has_value());
  }
  // The counts add up to the 142 above. Counting by service also catches a command that moved from
  // one service to another, which the total would not show.
  const std::map<std::string, int> expected{
      {"app", 8},    {"autostart", 3},     {"dialog", 3},  {"event", 4},   {"fs", 2},      {"image", 5},
      {"menu", 22},  {"notification", 16}, {"opener", 2},  {"path", 8},    {"process", 2}, {"resources", 1},
      {"store", 16}, {"tray", 12},         {"updater", 4}, {"webview", 4}, {"window", 30}};
  EXPECT_EQ(per_service, expected);
  EXPECT_TRUE(set.denied_commands.empty());
  EXPECT_TRUE(set.command_scopes.empty());
  EXPECT_FALSE(set.own_command_check);
}

TEST(CapabilitySet, OnlyTheOpenerHasAScope) {
  const auto& set = capabilities();
  ASSERT_EQ(set.service_scopes.size(), 1u);
  const auto& opener = set.service_scopes.at("opener");
  // The order of the entries counts here too. Each inner pair becomes a JSON object with the
  // single key `url`.
  EXPECT_EQ(
      opener.allow,
      (std::vector<json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
  EXPECT_TRUE(opener.deny.empty());
}

TEST(LabelPattern, MatchesTheWholeTextWithStarsForAnyRun) {
  struct Case {
    const char* pattern;
    const char* text;
    bool admitted;
  };
  // A star may stand for nothing, so `widget-*` takes `widget-`, but the text around it needs
  // characters of its own: `a*a` refuses `a` and takes `aa`. In `a-b-b-c` a star has to run past
  // one `b` to reach the final `c`. Letter case counts, and an empty pattern matches just the
  // empty text.
  const Case cases[] = {
      {"widget-*", "widget-", true},
      {"widget-*", "widget-100", true},
      {"widget-*", "widget-2", true},
      {"widget-*", "widget2", false},
      {"widget-*", "Widget-2", false},
      {"widget-*", "my-widget-2", false},
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*a", "a", false},
      {"a*a", "aa", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "a-b-b-c", true},
      {"a*b*c", "acb", false},
      {"*.html", "x.html", true},
      {"*.html", "x.htm", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& [source, text, admitted] : cases) {
    auto pattern = LabelPattern::compile(source);
    ASSERT_TRUE(pattern.ok()) << pattern.error();
    EXPECT_EQ(pattern.value().admits(text), admitted) << source << " on \"" << text << '"';
  }
}

// These fail when compiled instead of being taken as plain characters, so a pattern written for a
// richer syntax cannot quietly match nothing. The last one is a backslash before a star: there is
// no way to escape the star.
TEST(LabelPattern, RefusesWildcardsItDoesNotUnderstand) {
  for (const char* source : {"widget-?", "widget-[0-9]", "{main,notes}", "a\\*"}) {
    EXPECT_FALSE(LabelPattern::compile(source).ok()) << source;
  }
}

// Tries 103 labels against 142 commands, 14 626 decisions, and stops at the first wrong one
// because the checks are ASSERTs.
TEST(CapabilitySet, EveryProgramWindowMayCallEveryGrantedAndEveryOwnCommand) {
  const auto& set = capabilities();
  for (const auto& label : program_window_labels()) {
    for (const auto& [key, grants] : set.allowed_commands)
      ASSERT_EQ(set.decide(key, label, true), CallDecision::platform_command) << key << " from " << label;
    for (const char* own : {"load_app_settings", "open_widget_window", "exit_app"})
      ASSERT_EQ(set.decide(own, label, true), CallDecision::own_command) << own << " from " << label;
  }
}

TEST(CapabilitySet, DecidesCallsByNameLabelAndOrigin) {
  struct Case {
    const char* command;
    const char* label;
    bool local;
    CallDecision decision;
  };
  // Command names are compared exactly, so a trailing space makes `close` a different, ungranted
  // command. The bare `plugin:` is refused and does not pass as an own command, while a name
  // without that prefix does. `widget-100` is admitted by the pattern although the label list
  // above ends at 99. `resize_widget` is accepted from `main` as well as from the numbered
  // widgets.
  const Case cases[] = {
      {"plugin:window|close", "widget-", true, CallDecision::platform_command},
      {"plugin:window|close", "widget-100", true, CallDecision::platform_command},
      {"plugin:window|close", "widget2", true, CallDecision::refused},
      {"plugin:window|close", "Main", true, CallDecision::refused},
      {"plugin:window|close", "stranger", true, CallDecision::refused},
      {"plugin:window|set_size", "main", true, CallDecision::refused},
      {"plugin:window|start_dragging", "main", true, CallDecision::refused},
      {"plugin:window|set_focus", "notes", true, CallDecision::refused},
      {"plugin:window|close ", "main", true, CallDecision::refused},
      {"plugin:", "main", true, CallDecision::refused},
      // A page served from elsewhere may call nothing, the program's own commands included.
      {"plugin:window|close", "main", false, CallDecision::refused},
      {"plugin:event|emit", "notes", false, CallDecision::refused},
      {"exit_app", "main", false, CallDecision::refused},
      {"load_app_settings", "widget-2", false, CallDecision::refused},
      // Own commands from the program's pages pass whatever the tables hold; the dispatcher
      // answers names it does not know.
      {"exit_app", "stranger", true, CallDecision::own_command},
      {"no_such_command", "main", true, CallDecision::own_command},
      // A widget's own command is the widgets' alone.
      {"resize_widget", "main", true, CallDecision::own_command},
      {"resize_widget", "widget-2", true, CallDecision::own_command},
      {"resize_widget", "notes", true, CallDecision::refused},
      {"resize_widget", "settings", true, CallDecision::refused},
      {"resize_widget", "converter", true, CallDecision::refused},
      {"resize_widget", "widget-2", false, CallDecision::refused},
  };
  for (const auto& [command, label, local, decision] : cases) {
    EXPECT_EQ(capabilities().decide(command, label, local), decision)
        << command << " from " << label << (local ? " (local)" : " (remote)");
  }
}

TEST(CapabilitySet, TheOpenerOpensMailTelephoneAndWebAddressesOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org/releases?tag=1", true},
      {"http://example.org", true},
      {"mailto:someone@example.org", true},
      {"tel:+84123456789", true},
      {"http://", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"httpx://example.org", false},
      {"", false},
      {" https://example.org", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(capabilities().opener_allows(url), allowed) << url;
}

}  // namespace
