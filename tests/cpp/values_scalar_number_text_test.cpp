/*
 * Checks the number spellings in values/number_text.h. format_number_text gives plain positional
 * digits, format_number_debug gives the shortest round-trip digits with a fraction or exponent,
 * and parse_number_text reads a strict grammar with correct rounding. A table fixes the expected
 * spellings. Parse cases compare bit patterns, so signed zeros and rounding are checked exactly,
 * and a randomized loop asserts that both spellings of 200000 doubles read back unchanged. The
 * append_ functions add to the end of an existing string, and integer digits are checked at both
 * 64-bit extremes.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "values/number_text.h"

namespace varnel {
namespace {

// Edge doubles: infinity, a quiet NaN, the largest finite value and the smallest subnormal.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();

// Expected text and debug spellings of one double.
struct SpellingCase {
  double value;
  std::string text;   // positional text form
  std::string debug;  // debug form
};

TEST(NumberText, TextAndDebugSpellings) {
  // The text form never uses an exponent, so 1e21 becomes 1 followed by 21 zeros. The debug form
  // adds .0 to integral values, as in 100.0, so they read back as numbers rather than integers.
  const SpellingCase cases[] = {
      {3.0, "3", "3.0"},
      {0.5, "0.5", "0.5"},
      {100.0, "100", "100.0"},
      {-42.25, "-42.25", "-42.25"},
      {123456.789, "123456.789", "123456.789"},
      {0.0, "0", "0.0"},
      {-0.0, "-0", "-0.0"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {1e21, "1" + std::string(21, '0'), "1e21"},
      {1e-7, "0.0000001", "1e-7"},
      {2.5e-5, "0.000025", "2.5e-5"},
      {-1.5e-5, "-0.000015", "-1.5e-5"},
      // The debug form switches to an exponent below 1e-4 and from 1e16 on.
      {1e-4, "0.0001", "0.0001"},
      {1e-5, "0.00001", "1e-5"},
      {1e15, "1000000000000000", "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998", "9999999999999998.0"},
      {1e16, "10000000000000000", "1e16"},
      {1.2345e20, "123450000000000000000", "1.2345e20"},
      // 2^53 and 2^53 + 1 are the same double.
      {9007199254740993.0, "9007199254740992", "9007199254740992.0"},
      // Shortest digits, not the exact integer: 2^63 is 9223372036854775808.
      {9223372036854775808.0, "9223372036854776000", "9.223372036854776e18"},
      {kDenormMin, "0." + std::string(323, '0') + "5", "5e-324"},
      {kMax, "17976931348623157" + std::string(292, '0'), "1.7976931348623157e308"},
      {kNaN, "NaN", "NaN"},
      {kInf, "inf", "inf"},
      {-kInf, "-inf", "-inf"},
  };
  for (const SpellingCase& c : cases) {
    EXPECT_EQ(format_number_text(c.value), c.text) << "text form of " << c.debug;
    EXPECT_EQ(format_number_debug(c.value), c.debug) << "debug form of " << c.text;
  }
  // 1e100 prints positionally as a 1 followed by 100 zeros, 101 characters in all.
  EXPECT_EQ(format_number_text(1e100).size(), 101u);
}

TEST(NumberText, AppendingKeepsWhatIsThere) {
  // The output starts non-empty to check that appends keep the prefix. -0.5 then 2.0 give
  // x=-0.52.0, with no separator between them.
  std::string out = "x=";
  append_number_text(out, -0.5);
  append_number_debug(out, 2.0);
  EXPECT_EQ(out, "x=-0.52.0");
}

struct ParseCase {
  const char* text;
  double expected;
};

TEST(NumberText, ParsesTheGrammarWithCorrectRounding) {
  // The accepted grammar is an optional sign, digits with an optional point on either side, and an
  // optional signed exponent, or inf and infinity in any case. The mantissa and exponent are
  // combined before rounding, so 1000e-326 gives 1e-323. Likewise 0.001e310 gives 1e307, even
  // though the written exponent is past the double range.
  const ParseCase cases[] = {
      {"5", 5.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"+5", 5.0},
      {"-5", -5.0},
      {"007", 7.0},
      {"1e3", 1000.0},
      {"1E3", 1000.0},
      {"1e+3", 1000.0},
      {"1e-3", 0.001},
      {"-1.5e-3", -0.0015},
      {".5e1", 5.0},
      {"5.e1", 50.0},
      {"inf", kInf},
      {"INF", kInf},
      {"+Infinity", kInf},
      {"-infinity", -kInf},
      {"0.1", 0.1},
      // Ties to even at 2^53; any digit beyond the tie rounds up.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740993.000000000000000000001", 9007199254740994.0},
      {"5e-324", kDenormMin},
      {"1.7976931348623158e308", kMax},
      // Beyond the largest double and below half the smallest subnormal,
      // IEEE rounding gives an infinity and a zero.
      {"1.7976931348623159e308", kInf},
      {"100000e304", kInf},
      {"-1e400", -kInf},
      {"1e999999999999999999999", kInf},
      {"2.4703282292062328e-324", kDenormMin},
      {"2.4703282292062327e-324", 0.0},
      {"0.0001e-320", 0.0},
      {"1000e-326", 1e-323},
      {"0e999999999999999999", 0.0},
      {"0.001e310", 1e307},
  };
  for (const ParseCase& c : cases) {
    const std::optional<double> parsed = parse_number_text(c.text);
    ASSERT_TRUE(parsed.has_value()) << "numeric text refused: '" << c.text << "'";
    // Bit patterns are compared rather than values, so -0.0 against 0.0 and one-ulp rounding
    // differences both fail.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*parsed), std::bit_cast<std::uint64_t>(c.expected))
        << "'" << c.text << "' read as " << format_number_debug(*parsed) << ", expected "
        << format_number_debug(c.expected);
  }
  // NaN is read in any case with an optional sign. Only isnan is checked, not the bit pattern.
  const char* nans[] = {"nan", "NaN", "NAN", "-nan", "+nan"};
  for (const char* text : nans) {
    const std::optional<double> parsed = parse_number_text(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_TRUE(std::isnan(*parsed)) << text;
  }
  // Underflow keeps the sign: -1e-400 rounds to negative zero.
  const std::optional<double> negative_zero = parse_number_text("-1e-400");
  ASSERT_TRUE(negative_zero.has_value());
  EXPECT_TRUE(*negative_zero == 0.0 && std::signbit(*negative_zero));
}

TEST(NumberText, RefusesEverythingOutsideTheGrammar) {
  // The refused forms include surrounding whitespace, digit separators, hex, non-ASCII digits,
  // exponents without digits, and inf or infinity that do not match in full.
  const char* cases[] = {
      "",      " 5",    "5 ",      "\t5",     "5\n",     "1,000",  "0x10",   "1_0",    ".",
      "+",     "-",     "e5",      "5e",      "5e+",     "1.2.3",  "1e5.5",  "--5",    "+-5",
      "infin", "in",    "nan(1)",  "infinityy", "inf ", "- 5",    "1e 5",   "\xD9\xA1",  // Arabic-Indic one
      "\xE2\x88\x9E",  // infinity sign
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_number_text(text).has_value()) << "accepted '" << text << "'";
  }
}

// Both spellings must read back to exactly the same double, and the text
// form must never use an exponent.
TEST(NumberText, EverySpellingReadsBackToTheSameDouble) {
  // A fixed seed makes any failure reproducible.
  std::mt19937_64 random(20240131);
  for (int i = 0; i < 200000; ++i) {
    // Alternate between arbitrary bit patterns (all magnitudes) and short
    // decimal values (the common case).
    const double value = i % 2 == 0 ? std::bit_cast<double>(random())
                                     : static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000) / 1000.0;
    // A random bit pattern can be a NaN, and its payload cannot survive the NaN spelling, so such
    // values are skipped.
    if (std::isnan(value)) continue;
    const std::string text = format_number_text(value);
    const std::string debug = format_number_debug(value);
    // The text form must stay positional even at the extreme magnitudes that random bits produce.
    ASSERT_EQ(text.find('e'), std::string::npos) << text;
    const std::optional<double> from_text = parse_number_text(text);
    const std::optional<double> from_debug = parse_number_text(debug);
    ASSERT_TRUE(from_text && from_debug) << text << " / " << debug;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*from_text), std::bit_cast<std::uint64_t>(value)) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*from_debug), std::bit_cast<std::uint64_t>(value)) << debug;
  }
}

// INT64_MIN and UINT64_MAX are the longest signed and unsigned digit runs.
TEST(NumberText, IntegerDigits) {
  std::string out;
  append_integer_text(out, std::numeric_limits<std::int64_t>::min());
  out.push_back(' ');
  append_integer_text(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "-9223372036854775808 18446744073709551615");
}

}  // namespace
}  // namespace varnel
