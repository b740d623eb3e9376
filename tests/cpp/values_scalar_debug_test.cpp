/*
 * Checks the debug spelling that scalar_debug_text gives each ScalarValue variant, and the quoting
 * that append_debug_quoted gives texts. Each test walks a table of expected strings, so a change
 * to either spelling shows up as a mismatch naming the case. Lists print their items in brackets.
 * Structs print each field as a quoted name paired with its value, in the order given, so nesting
 * shows plainly in the output.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "values/scalar_debug.h"
#include "values_scalar_test_values.h"

namespace varnel {
namespace {

using namespace test_values;

// One row of the variant table: a value and the exact text it must print as.
struct DebugCase {
  ScalarValue value;
  std::string expected;
};

TEST(ScalarDebugForm, EveryVariant) {
  // Numbers always carry a fraction or an exponent, so 1.0 prints as Number(1.0) and stays
  // distinct from Integer(1). Years above 9999 get a plus sign, and negative years pad to four
  // digits, as in -0001.
  const DebugCase cases[] = {
      {integer(5), "Integer(5)"},
      {integer(INT64_MIN), "Integer(-9223372036854775808)"},
      {unsigned_integer(UINT64_MAX), "Unsigned(18446744073709551615)"},
      {number(1.0), "Number(1.0)"},
      {number(1.5), "Number(1.5)"},
      {number(1e16), "Number(1e16)"},
      {number(1e-5), "Number(1e-5)"},
      {number(-0.0), "Number(-0.0)"},
      {number(std::numeric_limits<double>::quiet_NaN()), "Number(NaN)"},
      {number(-std::numeric_limits<double>::infinity()), "Number(-inf)"},
      {boolean(true), "Bool(true)"},
      {boolean(false), "Bool(false)"},
      {text("abc"), "Text(\"abc\")"},
      {text(""), "Text(\"\")"},
      {decimal("12.50"), "Decimal(\"12.50\")"},
      {date(2024, 1, 31), "Date(2024-01-31)"},
      {date(10000, 1, 1), "Date(+10000-01-01)"},
      {date(-1, 12, 31), "Date(-0001-12-31)"},
      {datetime(2024, 1, 31, 10, 15, 0), "DateTime(2024-01-31T10:15:00)"},
      {datetime(2024, 1, 31, 10, 15, 0, 250'000'000), "DateTime(2024-01-31T10:15:00.25)"},
      {time(10, 15, 0), "Time(10:15:00)"},
      {time(10, 15, 0, 500'000'000), "Time(10:15:00.5)"},
      {time(0, 0, 0, 1), "Time(00:00:00.000000001)"},
      {list({integer(1), null()}), "List([Integer(1), Null])"},
      {list({}), "List([])"},
      {list({list({text("x")}), number(2.0)}), "List([List([Text(\"x\")]), Number(2.0)])"},
      {structure({{"a", integer(1)}}), "Struct([(\"a\", Integer(1))])"},
      {structure({{"a", integer(1)}, {"b", text("y")}}),
       "Struct([(\"a\", Integer(1)), (\"b\", Text(\"y\"))])"},
      {structure({}), "Struct([])"},
      {structure({{"q\"", null()}}), "Struct([(\"q\\\"\", Null)])"},
      {raw_timestamp(5, TimeUnit::Second), "RawTimestamp { value: 5, unit: Second, timezone: None }"},
      {raw_timestamp(-5, TimeUnit::Nanosecond, "UTC"),
       "RawTimestamp { value: -5, unit: Nanosecond, timezone: Some(\"UTC\") }"},
      {raw_time(5, TimeUnit::Millisecond), "RawTime { value: 5, unit: Millisecond }"},
      {raw_time(7, TimeUnit::Microsecond), "RawTime { value: 7, unit: Microsecond }"},
      {null(), "Null"},
  };
  // EXPECT_EQ rather than ASSERT_EQ lets every mismatching row be reported in one run.
  for (const DebugCase& c : cases) {
    EXPECT_EQ(scalar_debug_text(c.value), c.expected);
  }
}

// A raw text and its expected quoted form, outer quotes included.
struct QuoteCase {
  std::string text;
  std::string expected;
};

// Quotes, backslashes and control characters are escaped, and printable UTF-8 passes through
// unchanged. Bytes that are not valid UTF-8 print as \x escapes.
TEST(ScalarDebugForm, QuotedTextsEscapeWhatWouldBreakAMessage) {
  const QuoteCase cases[] = {
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\r\ttab", R"("line\nbreak\r\ttab")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},                        // a C1 control
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},  // printable UTF-8 stays
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},               // a real replacement character
      {"a\xFFz", R"("a\xffz")"},                           // malformed bytes show as bytes
      {"\xE2\x82", R"("\xe2\x82")"},                       // a truncated sequence
      {"it's", R"("it's")"},
  };
  for (const QuoteCase& c : cases) {
    // Starts empty so that out holds only this case's quoted form.
    std::string out;
    append_debug_quoted(out, c.text);
    EXPECT_EQ(out, c.expected);
  }
  // The same escaping applies when quoting is reached through scalar_debug_text, both for a Text
  // payload and for a raw timestamp's timezone name.
  EXPECT_EQ(scalar_debug_text(text("a\"b")), R"(Text("a\"b"))");
  EXPECT_EQ(scalar_debug_text(raw_timestamp(1, TimeUnit::Second, "x\"y")),
            R"(RawTimestamp { value: 1, unit: Second, timezone: Some("x\"y") })");
}

}  // namespace
}  // namespace varnel
