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
// be semantic-version precedence, not text order; build metadata does not count in it.
TEST(SemanticVersionOrder, RanksByPrecedence) {
  // Each group ranks strictly below the next; the versions of one group rank equal.
  const std::vector<std::vector<std::string>> ascending = {{"0.2.0"},
                                                           {"0.2.1-1"},
                                                           {"0.2.1-2"},
                                                           {"0.2.1-10"},
                                                           {"0.2.1-alpha"},
                                                           {"0.2.1-alpha.1"},
                                                           {"0.2.1-alpha.2"},
                                                           {"0.2.1-alpha.10"},
                                                           {"0.2.1-alpha.beta"},
                                                           {"0.2.1-beta", "0.2.1-beta+exp.sha.5114f85"},
                                                           {"0.2.1-rc.1"},
                                                           {"0.2.1", "0.2.1+2", "0.2.1+10", "0.2.1+x"},
                                                           {"0.2.2"},
                                                           {"0.10.0"},
                                                           {"1.0.0", "1.0.0+0"}};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const int expected = i < j ? -1 : i > j ? 1 : 0;
      for (const auto& a : ascending[i]) {
        for (const auto& b : ascending[j]) {
          SCOPED_TRACE(a + " vs " + b);
          EXPECT_EQ(qev::config::compare(version(a), version(b)), expected);
        }
      }
    }
  }
}

}  // namespace
