/*
 * Checks a JSON reader that refuses nesting deeper than 256 levels and gives its failures back as
 * text. Two builders make documents of an exact depth, and tables pair each document with its
 * expected error. Messages are compared in full, so line and column are part of what is checked.
 * When a document holds several faults, the one that comes first in the text is reported.
 */
#include <cstddef>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/bounded_json.hpp"

namespace {

using qev::base::parse_json_bounded;
using qev::base::parse_ordered_json_bounded;

std::string nested_arrays(std::size_t levels, const std::string& inside = "") {
  return std::string(levels, '[') + inside + std::string(levels, ']');
}

// Each level puts five characters before its value, so the brace of level 257 stands at column 5 *
// 256 + 1 = 1281, as the table below expects. The innermost key needs the 1 to make the text
// valid.
std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t level = 0; level < levels; ++level) text += "{\"k\":";
  text += "1";
  text += std::string(levels, '}');
  return text;
}

TEST(BoundedJson, NestingUpToTheLimitReadsAndBeyondItIsRefusedAtTheFirstBracketTooDeep) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: the document reads
  };
  // On the later line the outer object is level 1 and the key takes five columns, so the 256th
  // array is level 257, at column 5 + 256 = 261. The siblings reach 201 levels, although they open
  // 200 000 brackets between them.
  const Case cases[] = {
      {"255 arrays", nested_arrays(255), ""},
      {"256 arrays", nested_arrays(256), ""},
      {"256 objects", nested_objects(256), ""},
      {"257 arrays", nested_arrays(257), "parse error at line 1, column 257: nesting deeper than 256 levels"},
      {"257 objects", nested_objects(257), "parse error at line 1, column 1281: nesting deeper than 256 levels"},
      {"25 000 arrays", nested_arrays(25'000), "parse error at line 1, column 257: nesting deeper than 256 levels"},
      {"deep on a later line", "{\n\"a\": " + nested_arrays(300) + "\n}",
       "parse error at line 2, column 261: nesting deeper than 256 levels"},
      // Brackets in strings are text, and siblings do not add up.
      {"brackets inside strings", "[\"" + std::string(1000, '[') + "\\\"{{{\"]", ""},
      {"many shallow siblings",
       "[" +
           [] {
             std::string items;
             for (int i = 0; i < 1000; ++i) items += nested_arrays(200) + ",";
             return items;
           }() +
           "1]",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_json_bounded(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      // Equal dumps show that the limit changes nothing in a document it admits.
      EXPECT_EQ(parsed.value().dump(), nlohmann::json::parse(c.text).dump());
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), c.error);
      auto ordered = parse_ordered_json_bounded(c.text);
      ASSERT_FALSE(ordered.ok());
      EXPECT_EQ(ordered.error(), c.error);
    }
  }
}

TEST(BoundedJson, OtherFaultsKeepTheReadersOwnTextAndAnEarlierFaultWinsOverTheDepth) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // An overflowing number is reported at its first character, here column 11. The 300 arrays cross
  // the limit at their 257th bracket, so a fault ahead of them is met first and one behind them is
  // not reached.
  const Case cases[] = {
      {"syntax", "[1,]",
       "parse error at line 1, column 4: syntax error while parsing value - unexpected ']'; expected '[', '{', or "
       "a literal"},
      {"empty", "",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal"},
      {"overflowing number", "{\"a\": [1, 1e400]}", "number overflow parsing '1e400' at line 1, column 11"},
      {"syntax before the depth", "[1 2, " + nested_arrays(300),
       "parse error at line 1, column 4: syntax error while parsing array - unexpected number literal; expected "
       "']'"},
      {"overflow before the depth", "[1e400, " + nested_arrays(300),
       "number overflow parsing '1e400' at line 1, column 2"},
      {"syntax after the depth", nested_arrays(300) + "]]]",
       "parse error at line 1, column 257: nesting deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_json_bounded(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// A recursive check would overflow the stack long before this; the answer must come back as a value.
TEST(BoundedJson, AMillionLevelsAreRefusedWithoutExhaustingTheStack) {
  const std::string open(1'000'000, '[');
  auto parsed = parse_json_bounded(open + std::string(1'000'000, ']'));
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), "parse error at line 1, column 257: nesting deeper than 256 levels");
  // Just the refusal is checked: a brace where a key belongs is already a syntax error, whatever
  // the depth.
  EXPECT_FALSE(parse_json_bounded(std::string(1'000'000, '{')).ok());
}

}  // namespace
