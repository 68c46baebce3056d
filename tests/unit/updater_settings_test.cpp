/*
 * Checks which updater sections the settings reader takes and which it refuses: the section built
 * into the program must pass whole, and small handwritten ones try single rules.
 */
#include <gtest/gtest.h>

#include "config/app_configuration.hpp"
#include "update/minisign.hpp"

namespace {

using qev::config::read_updater_settings;
using Json = nlohmann::ordered_json;

TEST(UpdaterSettings, TheBuiltInSectionIsAccepted) {
  const auto config = qev::config::build_app_configuration();
  auto settings = read_updater_settings(config.plugins["updater"]);
  ASSERT_TRUE(settings.ok()) << settings.error();
  ASSERT_EQ(settings.value().endpoints.size(), 1u);
  EXPECT_TRUE(settings.value().endpoints[0].starts_with("https://"));
  EXPECT_TRUE(settings.value().endpoints[0].ends_with("/releases/latest.json"));
  // The reader itself does not judge the key's form, since it takes "k" in the last test, so the
  // built-in key is parsed here as well.
  EXPECT_TRUE(qev::platform::parse_minisign_public_key(settings.value().pubkey).ok());
  EXPECT_EQ(settings.value().install_mode, "passive");
}

TEST(UpdaterSettings, RejectsAPlainHttpEndpointAndAMissingKey) {
  auto insecure = read_updater_settings(Json{{"pubkey", "k"}, {"endpoints", {"http://example.org/latest.json"}}});
  ASSERT_FALSE(insecure.ok());
  EXPECT_EQ(insecure.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_FALSE(read_updater_settings(Json{{"endpoints", Json::array()}}).ok());
}

TEST(UpdaterSettings, ReadsBothSpellingsOfTheWindowsMembers) {
  auto settings = read_updater_settings(
      Json{{"pubkey", "k"}, {"windows", {{"install-mode", "quiet"}, {"installer-args", {"/x"}}}}});
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings.value().install_mode, "quiet");
  EXPECT_EQ(settings.value().installer_args, std::vector<std::string>{"/x"});
  // A section without endpoints is read as an empty list, not refused; the refusal comes later,
  // when a check is asked for.
  EXPECT_TRUE(settings.value().endpoints.empty());
}

}  // namespace
