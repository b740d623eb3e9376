#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "expressions/functions/format_catalog.h"
#include "expressions/functions/number_format.h"
#include "expressions/functions/put_input.h"
#include "values/coercions.h"
#include "values/scalar_debug.h"
#include "values/text_limits.h"

namespace varnel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();

const std::string kMaxDigits =
    "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895586327668781715404"
    "5895351438246423432132688946418276846754670353751698604991057655128207624549009038932894407586850845513394"
    "2304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368";

struct FixedCase {
  double value;
  unsigned decimals;
  std::string text;
};

TEST(NumberFormat, FixedDecimalsRoundTheExactBinaryValueWithTiesToEven) {
  const FixedCase cases[] = {
      {3.14159, 2, "3.14"},
      // Exact ties (the double is exactly halfway) go to the even digit.
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {-2.5, 0, "-2"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {123456789.125, 2, "123456789.12"},
      {999.5, 0, "1000"},
      // Not ties: the doubles nearest to these decimals lie below them.
      {2.675, 2, "2.67"},
      {1.005, 2, "1.00"},
      {-999999.995, 2, "-999999.99"},
      // Signs: negative zero and negative values that round to zero keep "-".
      {-0.0, 2, "-0.00"},
      {-0.001, 2, "-0.00"},
      {-0.5, 0, "-0"},
      {0.0, 0, "0"},
      // Huge and tiny magnitudes are written out in full, never with an exponent.
      {1e23, 0, "99999999999999991611392"},
      {kMax, 0, kMaxDigits},
      {-kMax, 1, "-" + kMaxDigits + ".0"},
      {kDenormMin, 3, "0.000"},
      {1e-5, 5, "0.00001"},
      {0.1, 40, "0.1000000000000000055511151231257827021182"},
      {kNaN, 2, "NaN"},
      {-kNaN, 0, "NaN"},
      {kInf, 2, "inf"},
      {-kInf, 0, "-inf"},
  };
  for (const FixedCase& c : cases) {
    EXPECT_EQ(format_fixed_decimals(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
  }
}

TEST(NumberFormat, FixedDecimalsHoldEveryDecimalUpToTheLimit) {
  const std::string tiny = format_fixed_decimals(kDenormMin, 1100);
  EXPECT_EQ(tiny.size(), 1102u);
  // The exact value of the smallest subnormal has 751 significant digits,
  // the first at the 324th decimal.
  EXPECT_EQ(tiny.substr(2 + 323, 16), "4940656458412465");
  EXPECT_EQ(tiny.substr(2 + 323 + 751), std::string(1100 - 323 - 751, '0'));

  const std::string most = format_fixed_decimals(-kMax, static_cast<unsigned>(kMaxFormatDecimals));
  EXPECT_EQ(most.size(), 1 + kMaxDigits.size() + 1 + kMaxFormatDecimals);
  EXPECT_LE(most.size(), fixed_decimals_capacity(static_cast<unsigned>(kMaxFormatDecimals)));
}

TEST(NumberFormat, GroupedNumbersSeparateThousandsOfTheRoundedText) {
  const FixedCase cases[] = {
      {1234567.891, 2, "1,234,567.89"},
      {-1234.5, 0, "-1,234"},
      {999.5, 0, "1,000"},
      {999999.5, 1, "999,999.5"},
      {100.0, 0, "100"},
      {1000.0, 3, "1,000.000"},
      {0.5, 0, "0"},
      {-0.0, 1, "-0.0"},
      {1e21, 0, "1,000,000,000,000,000,000,000"},
      {kNaN, 2, "NaN"},
      {-kInf, 2, "-inf"},
  };
  for (const FixedCase& c : cases) {
    EXPECT_EQ(format_grouped_number(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
  }
  // The largest double: 309 digits, 102 separators, right up to the capacity.
  const std::string largest = format_grouped_number(-kMax, 2);
  EXPECT_EQ(largest.size(), 1 + 309 + 102 + 3);
  EXPECT_EQ(largest.substr(0, 9), "-179,769,");
  EXPECT_LE(largest.size(), grouped_number_capacity(2));
}

TEST(NumberFormat, BestRendersIntegralValuesInFullAndOthersShortest) {
  const std::pair<double, std::string> cases[] = {
      {3.0, "3"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {-42.0, "-42"},
      {1e23, "99999999999999991611392"},
      {1e-17, "0"},
      {-0.0, "-0"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_best_number(value), text) << value;
}

TEST(NumberFormat, WidthPrecisionGrammar) {
  struct Case {
    std::string_view text;
    bool valid;
    std::uint64_t width;
    std::optional<std::uint64_t> decimals;
  };
  const Case cases[] = {
      {"8.2", true, 8, 2},
      {"8.", true, 8, std::nullopt},
      {"8", true, 8, std::nullopt},
      {"+8.+2", true, 8, 2},
      {"0.0", true, 0, 0},
      {"18446744073709551615", true, 18446744073709551615u, std::nullopt},
      {"", false, 0, std::nullopt},
      {".5", false, 0, std::nullopt},
      {"+", false, 0, std::nullopt},
      {"8.+", false, 0, std::nullopt},
      {"-8", false, 0, std::nullopt},
      {"8.2.1", false, 0, std::nullopt},
      {"8..", false, 0, std::nullopt},
      {"8 .2", false, 0, std::nullopt},
      {"8a", false, 0, std::nullopt},
      {"18446744073709551616", false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<WidthPrecision> parsed = parse_width_precision(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid) << "'" << c.text << "'";
    if (!parsed) continue;
    EXPECT_EQ(parsed->width, c.width) << c.text;
    EXPECT_EQ(parsed->decimals, c.decimals) << c.text;
  }
}

std::string put_text(const ScalarValue& value, std::string_view format, const FormatCatalogs* catalogs = nullptr) {
  Result<ScalarValue> result = put_value(catalogs, value, ScalarValue::text(format));
  if (!result) return "error: " + result.error();
  return scalar_debug_text(*result);
}

TEST(PutFormats, LimitsAreRefusedBeforeAnythingIsAllocated) {
  const ScalarValue one = ScalarValue::number(1.0);
  EXPECT_EQ(put_text(one, "8.65535"), "Text(\"1." + std::string(65535, '0') + "\")");
  EXPECT_EQ(put_text(one, "8.65536"), "error: Unsupported format: 8.65536: at most 65535 decimals are supported");
  EXPECT_EQ(put_text(one, "z8.99999999999"),
            "error: Unsupported format: z8.99999999999: at most 65535 decimals are supported");
  EXPECT_EQ(put_text(one, "comma8.70000."),
            "error: Unsupported format: comma8.70000: at most 65535 decimals are supported");
  ASSERT_EQ(kMaxTextBytes, 268435456u);
  EXPECT_EQ(put_text(one, "z268435457."),
            "error: Unsupported format: z268435457: a zero padding to 268435457 characters exceeds the "
            "largest text of 268435456 bytes");
  EXPECT_EQ(put_text(one, "z99999999999999999999."), "error: Unsupported format: z99999999999999999999");
  // A missing value needs no format work at all.
  EXPECT_EQ(put_text(ScalarValue::null(), "z8.99999999999"), "Null");
}

TEST(PutFormats, CatalogsComeBeforeTheBuiltinsAndMatchAsData) {
  FormatCatalogs catalogs;
  catalogs.numeric_formats["yn"] = {{ScalarValue::number(1), "Yes"}, {ScalarValue::number(0), "No"},
                                    {ScalarValue::number(1), "Shadowed"}, {ScalarValue::null(), "Missing"}};
  catalogs.numeric_formats["best"] = {{ScalarValue::number(3), "three"}};
  catalogs.character_formats["sex"] = {{ScalarValue::text("M"), "Male"}};
  EXPECT_EQ(put_text(ScalarValue::number(1), " YN. ", &catalogs), "Text(\"Yes\")");
  EXPECT_EQ(put_text(ScalarValue::number(0), "yn", &catalogs), "Text(\"No\")");
  EXPECT_EQ(put_text(ScalarValue::null(), "yn.", &catalogs), "Text(\"Missing\")");
  // An Integer is not the Number of the entry; the value's own text answers.
  EXPECT_EQ(put_text(ScalarValue::integer(1), "yn.", &catalogs), "Text(\"1\")");
  EXPECT_EQ(put_text(ScalarValue::number(3), "best.", &catalogs), "Text(\"three\")");
  EXPECT_EQ(put_text(ScalarValue::number(4), "best.", &catalogs), "Text(\"4\")");
  EXPECT_EQ(put_text(ScalarValue::text("M"), "$sex.", &catalogs), "Text(\"Male\")");
  EXPECT_EQ(put_text(ScalarValue::text("F"), "$SEX", &catalogs), "Text(\"F\")");
  EXPECT_EQ(put_text(ScalarValue::text("M"), "sex.", &catalogs), "error: Unsupported format: sex");
  EXPECT_EQ(put_text(ScalarValue::text("M"), "$nosuch.", &catalogs), "error: Unsupported format: $nosuch.");
}

std::string input_text(const ScalarValue& value, std::string_view informat,
                       const FormatCatalogs* catalogs = nullptr) {
  Result<ScalarValue> result = input_value(catalogs, value, ScalarValue::text(informat));
  if (!result) return "error: " + result.error();
  return scalar_debug_text(*result);
}

TEST(InputInformats, CatalogAnswersBeforeTheBuiltins) {
  FormatCatalogs catalogs;
  catalogs.informats["grade"] = {{ScalarValue::text("A"), 4.0}, {ScalarValue::text("B"), 3.0}};
  EXPECT_EQ(input_text(ScalarValue::text("B"), "Grade.", &catalogs), "Number(3.0)");
  EXPECT_EQ(input_text(ScalarValue::text("C"), "grade.", &catalogs), "Null");
  EXPECT_EQ(input_text(ScalarValue::text(" A"), "grade.", &catalogs), "Null") << "catalog keys are not trimmed";
  EXPECT_EQ(input_text(ScalarValue::text("C"), "$grade.", &catalogs), "error: Unsupported informat: $grade");
  EXPECT_EQ(input_text(ScalarValue::text(" "), "$grade.", &catalogs), "Null");
}

}  // namespace
}  // namespace varnel
