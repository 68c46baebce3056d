#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_configuration.hpp"

namespace {

using qev::config::SemanticVersion;

SemanticVersion version(const std::string& text) {
  auto parsed = SemanticVersion::parse(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error();
  return parsed ? parsed.value() : SemanticVersion{};
}

// The updater offers a release only when it ranks above the running version, so the order must
// be semantic-version precedence, not text order.
TEST(SemanticVersionOrder, RanksByPrecedence) {
  // Each ranks strictly below the next.
  const std::vector<std::string> ascending = {
      "0.2.0",          "0.2.1-1",          "0.2.1-2",    "0.2.1-10",   "0.2.1-alpha", "0.2.1-alpha.1", "0.2.1-alpha.2",
      "0.2.1-alpha.10", "0.2.1-alpha.beta", "0.2.1-beta", "0.2.1-rc.1", "0.2.1",       "0.2.1+2",       "0.2.1+10",
      "0.2.2",          "0.10.0",           "1.0.0"};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(ascending[i] + " vs " + ascending[j]);
      const int expected = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(qev::config::compare(version(ascending[i]), version(ascending[j])), expected);
    }
  }
}

}  // namespace
