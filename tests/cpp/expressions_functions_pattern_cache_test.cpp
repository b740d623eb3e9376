#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "expressions/functions/pattern_cache.h"

namespace varnel {
namespace {

// A stand-in for compiling: every pattern "fails" with a message naming the
// text and the how-many-th compile made it, so the tests see which lookups
// compiled and that an entry answers with what its compile gave.
int compiles = 0;

PrxCacheEntry counting_compile(std::string_view text) {
  ++compiles;
  return {nullptr, std::string(text) + "#" + std::to_string(compiles)};
}

std::string lookup(PatternCache& cache, PrxForm form, std::string_view text) {
  return find_or_compile_prx_pattern(cache, form, text, counting_compile).error;
}

TEST(PatternCache, CompilesEachTextOncePerForm) {
  compiles = 0;
  PatternCache cache;
  EXPECT_EQ(lookup(cache, PrxForm::Match, "/a/"), "/a/#1");
  EXPECT_EQ(lookup(cache, PrxForm::Match, "/a/"), "/a/#1");
  EXPECT_EQ(lookup(cache, PrxForm::Change, "/a/"), "/a/#2");
  // More texts in turn than the recent entries hold: found by hashing.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 10; ++i) {
      const std::string text = "/p" + std::to_string(i) + "/";
      EXPECT_EQ(lookup(cache, PrxForm::Match, text), text + "#" + std::to_string(3 + i));
    }
  }
  EXPECT_EQ(lookup(cache, PrxForm::Match, "/a/"), "/a/#1");
  EXPECT_EQ(compiles, 12);
}

TEST(PatternCache, StaysBoundedAndAnswersTheSameWhenFull) {
  compiles = 0;
  PatternCache cache;
  const std::size_t distinct = 3 * PatternCache::kMaxEntries + 7;
  for (std::size_t i = 0; i < distinct; ++i) {
    const std::string text = std::to_string(i);
    EXPECT_EQ(lookup(cache, PrxForm::Change, text).substr(0, text.size() + 1), text + "#");
    EXPECT_LE(cache.change.entries.size(), PatternCache::kMaxEntries);
  }
  EXPECT_EQ(compiles, static_cast<int>(distinct));
  // A text dropped when the cache filled up compiles again, and answers as
  // a compile does.
  EXPECT_EQ(lookup(cache, PrxForm::Change, "0"), "0#" + std::to_string(distinct + 1));

  const std::string oversized(PatternCache::kMaxPatternBytes + 1, 'a');
  lookup(cache, PrxForm::Match, oversized);
  lookup(cache, PrxForm::Match, oversized);
  EXPECT_EQ(compiles, static_cast<int>(distinct) + 3);
  EXPECT_TRUE(cache.match.entries.empty());
}

TEST(PatternCache, AMovedCacheKeepsItsEntriesAndTheOldOneForgetsThem) {
  compiles = 0;
  PatternCache first;
  lookup(first, PrxForm::Match, "/a/");
  PatternCache second = std::move(first);
  EXPECT_EQ(lookup(second, PrxForm::Match, "/a/"), "/a/#1");
  EXPECT_EQ(lookup(first, PrxForm::Match, "/a/"), "/a/#2");  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace varnel
