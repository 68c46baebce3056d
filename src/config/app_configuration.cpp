/*
 * Parses and orders semantic versions, builds the program's fixed settings and package details,
 * and reads updater settings out of JSON. build_app_configuration writes the updater section with
 * the key names that read_updater_settings looks up, so a key renamed in one must be renamed in
 * the other. Bad input comes back as an error text in a Result.
 */
#include "config/app_configuration.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "config/release_site.hpp"
#include "config/version.hpp"

namespace qev::config {
namespace {

Result<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  // "0" passes, while "" and "01" do not. from_chars takes no sign for an unsigned type, reports a
  // number beyond 64 bits through error, and stops early at a stray character, so "1x" fails on
  // the end test.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return fail("invalid version number");
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return fail("invalid version number");
  return value;
}

bool all_digits(std::string_view text) {
  // An empty part does not count as a number, which also keeps size() - 1 in compare_identifiers
  // from wrapping around.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated identifiers, one pair at a time: numeric ones by value and below alphanumeric
// ones, which compare as ASCII; when one list is a prefix of the other, the shorter ranks lower.
int compare_identifiers(std::string_view a, std::string_view b) {
  for (;;) {
    const auto a_dot = a.find('.');
    const auto b_dot = b.find('.');
    const std::string_view a_part = a.substr(0, a_dot);
    const std::string_view b_part = b.substr(0, b_dot);
    const bool a_numeric = all_digits(a_part);
    const bool b_numeric = all_digits(b_part);
    // Settles the mixed case first, so below this line both parts are numeric or neither is.
    if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
    if (a_numeric) {
      // Digits without a leading zero: the longer number is the larger.
      const auto a_digits = a_part.substr(std::min(a_part.find_first_not_of('0'), a_part.size() - 1));
      const auto b_digits = b_part.substr(std::min(b_part.find_first_not_of('0'), b_part.size() - 1));
      // Digit count first and text second gives numeric order at any length, with no integer to
      // overflow: "9" against "10" is one digit against two, so -1, although "10" sorts first as
      // text.
      if (a_digits.size() != b_digits.size()) return a_digits.size() < b_digits.size() ? -1 : 1;
      if (a_digits != b_digits) return a_digits < b_digits ? -1 : 1;
    } else if (a_part != b_part) {
      return a_part < b_part ? -1 : 1;
    }
    if (a_dot == std::string_view::npos || b_dot == std::string_view::npos) {
      // All parts so far are equal. If both lists end here they are the same; "alpha" against
      // "alpha.1" gives -1, as only the first has run out.
      if (a_dot == b_dot) return 0;
      return a_dot == std::string_view::npos ? -1 : 1;
    }
    a.remove_prefix(a_dot + 1);
    b.remove_prefix(b_dot + 1);
  }
}

}  // namespace

std::string SemanticVersion::text() const {
  // The fields hold no '-' or '+', since parse cuts them off, so both marks are put back here.
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build_metadata.empty()) out += "+" + build_metadata;
  return out;
}

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion version;
  // Build metadata goes first because it may hold a dash: in "1.0.0+a-b" the search below would
  // otherwise take "b" for a pre-release. Only the first dash splits, so "1.0.0-a-b" has the
  // pre-release "a-b".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build_metadata = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail("invalid version: " + std::string(text));
    auto number = parse_number(text.substr(0, dot));
    if (!number) return Error{number.error()};
    *parts[i] = number.value();
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return version;
}

int compare(const SemanticVersion& a, const SemanticVersion& b) {
  // Tuples compare field by field, so 1.10.0 ranks above 1.9.9: minor 10 beats 9 before the patch
  // number counts.
  auto core_a = std::tie(a.major, a.minor, a.patch);
  auto core_b = std::tie(b.major, b.minor, b.patch);
  if (core_a != core_b) return core_a < core_b ? -1 : 1;
  // A version without a pre-release ranks above one with it.
  if (a.pre_release != b.pre_release) {
    if (a.pre_release.empty()) return 1;
    if (b.pre_release.empty()) return -1;
    return compare_identifiers(a.pre_release, b.pre_release);
  }
  // Build metadata names how a version was built, not a later version: a release that differs only
  // there is the same version and is not offered as an update.
  return 0;
}

AppConfiguration build_app_configuration() {
  AppConfiguration config;
  config.product_name = "QEV Dovuzova";
  config.version = std::string(kVersion);
  config.identifier = "com.qev.dovuzova";
  config.windows.push_back(WindowDefinition{});
  config.dev_url = "http://localhost:1420/";
  config.dist_dir = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.plugins = nlohmann::ordered_json::object();
  auto endpoints = nlohmann::ordered_json::array();
  for (auto endpoint : kUpdaterEndpoints) endpoints.push_back(std::string(endpoint));
  config.plugins["updater"] = {
      {"active", true},
      {"endpoints", std::move(endpoints)},
      {"pubkey", std::string(kUpdaterPublicKey)},
  };
  return config;
}

Result<PackageInformation> build_package_information() {
  auto version = SemanticVersion::parse(kVersion);
  // Fails exactly when kVersion does not parse; the other fields are fixed.
  if (!version) return Error{version.error()};
  return PackageInformation{"QEV Dovuzova", version.value(), "you", "Desktop calendar widget", "qev-calendar"};
}

Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& section) {
  UpdaterSettings settings;
  // The order matters: operator[] on a const JSON object requires that the key exists, so
  // contains() has to come before it.
  if (!section.is_object() || !section.contains("pubkey") || !section["pubkey"].is_string())
    return fail("the updater settings need a `pubkey`");
  settings.pubkey = section["pubkey"].get<std::string>();
  // A missing list is accepted and leaves endpoints empty, but a single bad entry fails the whole
  // section.
  if (auto endpoints = section.find("endpoints"); endpoints != section.end()) {
    if (!endpoints->is_array()) return fail("the updater `endpoints` must be a list of URLs");
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string()) return fail("the updater `endpoints` must be a list of URLs");
      const auto url = endpoint.get<std::string>();
      if (!url.starts_with("https://"))
        return fail("The configured updater endpoint must use a secure protocol like `https`.");
      settings.endpoints.push_back(url);
    }
  }
  if (auto windows = section.find("windows"); windows != section.end() && windows->is_object()) {
    // Both spellings are read, and "install-mode" wins if both are strings. With neither, the
    // default "passive" stays. A value of the wrong type is passed over here, not reported as it
    // is for endpoints.
    for (const char* mode_key : {"installMode", "install-mode"})
      if (auto mode = windows->find(mode_key); mode != windows->end() && mode->is_string())
        settings.install_mode = mode->get<std::string>();
    // Here the two spellings add up: the entries of "installerArgs" come first, then those of
    // "installer-args".
    for (const char* args_key : {"installerArgs", "installer-args"})
      if (auto args = windows->find(args_key); args != windows->end() && args->is_array())
        for (const auto& arg : *args)
          if (arg.is_string()) settings.installer_args.push_back(arg.get<std::string>());
  }
  return settings;
}

}  // namespace qev::config
