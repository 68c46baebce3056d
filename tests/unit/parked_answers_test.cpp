/*
 * Drives a store that keeps an answer under a token until its owner page fetches it. Parking hands
 * back the token; taking needs that token, the same page name and a time before the lifetime ends,
 * and a successful take removes the answer. The tests pass the times in themselves, so expiry is
 * checked without waiting.
 */
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/parked_answers.hpp"

namespace {

using qev::config::ParkedAnswers;
using namespace std::chrono_literals;

const ParkedAnswers::Clock::time_point kStart{};

TEST(ParkedAnswers, AnAnswerIsGivenOnceToItsOwnPageWithinItsLifetime) {
  struct Case {
    const char* name;
    const char* taker;
    // Added to the parking time to give the moment of the take. The limit is exclusive: at
    // kLifetime - 1ms the answer is still given, at kLifetime it is gone.
    ParkedAnswers::Clock::duration after;
    bool given;
  };
  const Case cases[] = {
      {"its page, at once", "page-a", 0s, true},
      {"its page, just before it expires", "page-a", ParkedAnswers::kLifetime - 1ms, true},
      {"its page, once it expired", "page-a", ParkedAnswers::kLifetime, false},
      {"another page", "page-b", 0s, false},
      {"no page", "", 0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParkedAnswers parked;
    const std::string token = parked.park("page-a", "[1,2,3]", kStart);
    const auto taken = parked.take(token, c.taker, kStart + c.after);
    EXPECT_EQ(taken, c.given ? std::optional<std::string>("[1,2,3]") : std::nullopt);
    // Given once; refused to another page, it is still there for its own.
    EXPECT_EQ(parked.take(token, "page-a", kStart + c.after).has_value(),
              !c.given && c.after < ParkedAnswers::kLifetime);
  }
}

TEST(ParkedAnswers, TokensAreDistinctAndAPageThatGoesTakesOnlyItsOwnAnswersAlong) {
  ParkedAnswers parked;
  const std::string first = parked.park("page-a", "a1", kStart);
  const std::string second = parked.park("page-a", "a2", kStart);
  const std::string other = parked.park("page-b", "b", kStart);
  EXPECT_NE(first, second);
  EXPECT_GE(first.size(), 32u);
  // A token short of its first character finds nothing, so part of a token is no match.
  EXPECT_FALSE(parked.take(first.substr(1), "page-a", kStart).has_value());
  parked.drop_owner("page-a");
  EXPECT_FALSE(parked.take(first, "page-a", kStart).has_value());
  EXPECT_FALSE(parked.take(second, "page-a", kStart).has_value());
  EXPECT_EQ(parked.take(other, "page-b", kStart), std::optional<std::string>("b"));
  EXPECT_TRUE(parked.empty());

  parked.park("page-c", "c", kStart);
  parked.drop_expired(kStart + ParkedAnswers::kLifetime);
  EXPECT_TRUE(parked.empty());
}

}  // namespace
