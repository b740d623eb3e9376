#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "values/coercions.h"
#include "values/number_text.h"
#include "values/scalar_debug.h"
#include "values/temporal_text.h"
#include "values_scalar_test_values.h"

namespace varnel {
namespace {

using namespace test_values;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEpsilon = 2.220446049250313e-16;

// A conversion's outcome as one text: the value, or "error: " and the
// message. Numbers are shown in debug form so that -0.0 and 1.0 differ from
// 0 and 1 integers in the expectations.
std::string outcome(const Result<double>& result) {
  return result ? format_number_debug(*result) : "error: " + result.error();
}
std::string outcome(const Result<bool>& result) {
  return result ? (*result ? "true" : "false") : "error: " + result.error();
}
std::string outcome(const Result<std::string>& result) {
  return result ? *result : "error: " + result.error();
}
std::string outcome(const Result<CivilDate>& result) {
  if (!result) return "error: " + result.error();
  std::string out;
  append_date_text(out, *result);
  return out;
}
std::string outcome(const Result<TimeOfDay>& result) {
  if (!result) return "error: " + result.error();
  std::string out;
  append_time_text(out, *result);
  append_time_fraction(out, *result);
  return out;
}
std::string outcome(const Result<CivilDateTime>& result) {
  if (!result) return "error: " + result.error();
  std::string out;
  append_datetime_text(out, *result);
  append_time_fraction(out, result->time);
  return out;
}

struct NumberCase {
  ScalarValue value;
  const char* context;
  std::string expected;
};

TEST(NumericCoercion, EveryVariantAndItsMessage) {
  const NumberCase cases[] = {
      {number(1.5), "numeric expression", "1.5"},
      {number(-0.0), "numeric expression", "-0.0"},
      {number(kNaN), "numeric expression", "NaN"},
      // Integers convert only when the double converts back to the same
      // integer: 2^53 does, 2^53 + 1 does not, 2^53 + 2 does again.
      {integer(9007199254740992), "numeric expression", "9007199254740992.0"},
      {integer(-9007199254740992), "numeric expression", "-9007199254740992.0"},
      {integer(9007199254740994), "numeric expression", "9007199254740994.0"},
      {integer(9007199254740993), "numeric expression",
       "error: exact integer requires lossless numeric coercion during numeric expression: "
       "Integer(9007199254740993) cannot be represented losslessly as f64"},
      {integer(-9007199254740993), "expression comparison",
       "error: exact integer requires lossless numeric coercion during expression comparison: "
       "Integer(-9007199254740993) cannot be represented losslessly as f64"},
      // INT64_MAX rounds to 2^63, which only a 128-bit check tells apart;
      // INT64_MIN is -2^63 exactly.
      {integer(INT64_MAX), "numeric coercion",
       "error: exact integer requires lossless numeric coercion during numeric coercion: "
       "Integer(9223372036854775807) cannot be represented losslessly as f64"},
      {integer(INT64_MIN), "numeric coercion", "-9.223372036854776e18"},
      {unsigned_integer(9007199254740992), "numeric expression", "9007199254740992.0"},
      {unsigned_integer(9223372036854775808ull), "numeric expression", "9.223372036854776e18"},
      {unsigned_integer(9007199254740993), "scalar conversion",
       "error: exact integer requires lossless numeric coercion during scalar conversion: "
       "Unsigned(9007199254740993) cannot be represented losslessly as f64"},
      {unsigned_integer(UINT64_MAX), "numeric expression",
       "error: exact integer requires lossless numeric coercion during numeric expression: "
       "Unsigned(18446744073709551615) cannot be represented losslessly as f64"},
      {decimal("12.50"), "numeric expression", "12.5"},
      {decimal("-0.000001"), "numeric expression", "-1e-6"},
      {decimal("abc"), "numeric coercion", "error: numeric value required during numeric coercion, got 'abc'"},
      {decimal(""), "boolean expression", "error: numeric value required during boolean expression, got ''"},
      {text("1e3"), "numeric expression", "1000.0"},
      {text("-.5"), "numeric expression", "-0.5"},
      {text("NaN"), "numeric expression", "NaN"},
      {text("-Infinity"), "numeric expression", "-inf"},
      {text(" 12"), "numeric expression", "error: numeric value required, got ' 12'"},
      {text("12 "), "expression comparison", "error: numeric value required, got '12 '"},
      {text(""), "numeric expression", "error: numeric value required, got ''"},
      {text("1,000"), "numeric expression", "error: numeric value required, got '1,000'"},
      {text(std::string(30, '9') + "x"), "numeric expression",
       "error: numeric value required, got '" + std::string(30, '9') + "x'"},
      {boolean(true), "numeric expression", "1.0"},
      {boolean(false), "numeric expression", "0.0"},
      {null(), "numeric expression", "0.0"},
      {raw_timestamp(1, TimeUnit::Millisecond), "numeric expression",
       "error: raw timestamp (value=1, unit=Millisecond, timezone=None) cannot be converted to number "
       "during numeric expression"},
      {raw_timestamp(-3, TimeUnit::Second, "Europe/Paris"), "expression comparison",
       "error: raw timestamp (value=-3, unit=Second, timezone=Some(\"Europe/Paris\")) cannot be "
       "converted to number during expression comparison"},
      {raw_time(5, TimeUnit::Nanosecond), "numeric coercion",
       "error: raw time (value=5, unit=Nanosecond) cannot be converted to number during numeric coercion"},
      {date(2024, 1, 31), "numeric expression", "error: date value cannot be converted to number"},
      {datetime(2024, 1, 31, 0, 0, 0), "numeric expression", "error: datetime value cannot be converted to number"},
      {time(0, 0, 0), "numeric expression", "error: time value cannot be converted to number"},
      {list({}), "numeric expression", "error: list value cannot be converted to number"},
      {list({integer(1)}), "numeric expression", "error: list value cannot be converted to number"},
      {structure({{"a", integer(1)}}), "numeric expression", "error: struct value cannot be converted to number"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(outcome(coerce_scalar_to_number_for_operation(c.value, c.context)), c.expected)
        << scalar_debug_text(c.value) << " during " << c.context;
  }
}

// Every integer of magnitude up to 2^53 converts, whatever its bits.
TEST(NumericCoercion, IntegersUpToTwoToTheFiftyThreeAreExact) {
  const std::int64_t limit = std::int64_t{1} << 53;
  const std::int64_t samples[] = {0, 1, -1, limit, -limit, limit - 1, -(limit - 1), 4503599627370497};
  for (std::int64_t i : samples) {
    const Result<double> number = coerce_scalar_to_number_for_operation(integer(i), "numeric expression");
    ASSERT_TRUE(number.has_value()) << i;
    EXPECT_EQ(static_cast<std::int64_t>(*number), i);
  }
  // Above 2^53, exactly the even (then multiple-of-four, ...) values pass.
  for (std::int64_t i = limit; i < limit + 64; ++i) {
    EXPECT_EQ(coerce_scalar_to_number_for_operation(integer(i), "numeric expression").has_value(), i % 2 == 0)
        << i;
  }
}

struct TruthCase {
  ScalarValue value;
  std::string expected;
};

TEST(TruthCoercion, EveryVariantAndItsMessage) {
  const TruthCase cases[] = {
      {boolean(true), "true"},
      {boolean(false), "false"},
      {integer(0), "false"},
      {integer(-1), "true"},
      {unsigned_integer(0), "false"},
      {unsigned_integer(UINT64_MAX), "true"},
      {number(0.5), "true"},
      {number(-1.0), "true"},
      {number(kInf), "true"},
      {number(kEpsilon), "true"},
      {number(-kEpsilon), "true"},
      {number(std::nextafter(kEpsilon, 0.0)), "false"},
      {number(1e-17), "false"},
      {number(0.0), "false"},
      {number(-0.0), "false"},
      {number(kNaN), "false"},
      {decimal("12.50"), "true"},
      {decimal("0.00"), "false"},
      {decimal("1e-17"), "false"},
      {decimal("abc"), "error: boolean value required, got 'abc'"},
      {decimal(" 1"), "error: boolean value required, got ' 1'"},
      {text("0"), "true"},
      {text("false"), "true"},
      {text(" "), "true"},
      {text(""), "false"},
      {date(2024, 1, 31), "true"},
      {datetime(1970, 1, 1, 0, 0, 0), "true"},
      {time(0, 0, 0), "true"},
      {list({}), "false"},
      {list({null()}), "true"},
      {structure({}), "false"},
      {structure({{"a", null()}}), "true"},
      {null(), "false"},
      {raw_timestamp(5, TimeUnit::Second, "UTC"),
       "error: raw timestamp (value=5, unit=Second, timezone=Some(\"UTC\")) cannot be converted to boolean"},
      {raw_time(5, TimeUnit::Millisecond), "error: raw time (value=5, unit=Millisecond) cannot be converted to boolean"},
  };
  for (const TruthCase& c : cases) {
    EXPECT_EQ(outcome(coerce_scalar_to_bool(c.value)), c.expected) << scalar_debug_text(c.value);
  }
}

struct TextCase {
  ScalarValue value;
  std::string expected;
};

TEST(TextRendering, EveryVariantAndItsMessage) {
  const TextCase cases[] = {
      {text("a b "), "a b "},
      {text(std::string(100, 'z')), std::string(100, 'z')},
      {decimal("12.50"), "12.50"},
      {integer(-42), "-42"},
      {integer(INT64_MIN), "-9223372036854775808"},
      {unsigned_integer(UINT64_MAX), "18446744073709551615"},
      {number(3.0), "3"},
      {number(100.0), "100"},
      {number(0.5), "0.5"},
      {number(-0.0), "-0"},
      {number(0.1 + 0.2), "0.30000000000000004"},
      {number(1e21), "1000000000000000000000"},
      {number(1e-7), "0.0000001"},
      {number(2.5e-5), "0.000025"},
      {number(kNaN), "NaN"},
      {number(-kInf), "-inf"},
      {boolean(true), "true"},
      {boolean(false), "false"},
      {date(2024, 1, 31), "2024-01-31"},
      {date(0, 1, 1), "0000-01-01"},
      {date(-1, 12, 31), "-0001-12-31"},
      {date(9999, 12, 31), "9999-12-31"},
      {date(10000, 1, 1), "+10000-01-01"},
      {datetime(2024, 1, 31, 10, 15, 0, 999'999'999), "2024-01-31T10:15:00"},
      {time(7, 5, 9, 500'000'000), "07:05:09"},
      {null(), ""},
      {list({}), "[]"},
      {list({integer(1), text("a"), null(), number(0.5)}), "[1, a, , 0.5]"},
      {list({list({integer(1), integer(2)}), list({})}), "[[1, 2], []]"},
      {structure({}), "{}"},
      {structure({{"a", integer(1)}, {"b", text("x")}}), "{a: 1, b: x}"},
      {structure({{"d", date(2024, 2, 29)}, {"l", list({boolean(true)})}}), "{d: 2024-02-29, l: [true]}"},
      {raw_timestamp(5, TimeUnit::Microsecond),
       "error: raw timestamp (value=5, unit=Microsecond, timezone=None) cannot be converted to text"},
      {raw_time(5, TimeUnit::Second), "error: raw time (value=5, unit=Second) cannot be converted to text"},
      {list({integer(1), raw_time(2, TimeUnit::Second), raw_time(3, TimeUnit::Second)}),
       "error: raw time (value=2, unit=Second) cannot be converted to text"},
      {structure({{"a", list({raw_timestamp(9, TimeUnit::Second)})}}),
       "error: raw timestamp (value=9, unit=Second, timezone=None) cannot be converted to text"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(outcome(scalar_to_text(c.value)), c.expected) << scalar_debug_text(c.value);
    std::string appended = "<";
    const Status status = append_scalar_text(appended, c.value);
    if (status) {
      EXPECT_EQ(appended, "<" + c.expected);
    } else {
      EXPECT_EQ("error: " + status.error(), c.expected);
      EXPECT_EQ(appended, "<") << "a failed append must leave the text as it was";
    }
  }
}

TEST(TextRendering, TextsAndNullAreAvailableWithoutACopy) {
  const ScalarValue long_text = text(std::string(50, 'k'));
  const std::optional<std::string_view> view = scalar_text_view(long_text);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->data(), long_text.text().data());
  EXPECT_EQ(scalar_text_view(decimal("1.5")), "1.5");
  EXPECT_EQ(scalar_text_view(null()), "");
  EXPECT_FALSE(scalar_text_view(integer(1)).has_value());
  EXPECT_FALSE(scalar_text_view(list({})).has_value());
}

struct TemporalCase {
  ScalarValue value;
  std::string date;
  std::string time;
  std::string datetime;
};

TEST(TemporalCoercion, DatesTimesAndDateTimesFromEveryVariant) {
  const TemporalCase cases[] = {
      {date(2024, 1, 31), "2024-01-31", "error: time value required", "2024-01-31T00:00:00"},
      {date(-262144, 1, 1), "-262144-01-01", "error: time value required", "-262144-01-01T00:00:00"},
      {datetime(2024, 1, 31, 10, 15, 0, 500'000'000), "2024-01-31", "10:15:00.5", "2024-01-31T10:15:00.5"},
      {time(10, 15, 0, 1), "error: date value required", "10:15:00.000000001", "error: datetime value required"},
      {text("2024-02-29"), "2024-02-29", "error: time value required, got '2024-02-29'",
       "error: datetime value required, got '2024-02-29'"},
      {text("2023-02-29"), "error: date value required, got '2023-02-29'",
       "error: time value required, got '2023-02-29'", "error: datetime value required, got '2023-02-29'"},
      {text("+10000-01-01"), "+10000-01-01", "error: time value required, got '+10000-01-01'",
       "error: datetime value required, got '+10000-01-01'"},
      {text("07:30"), "error: date value required, got '07:30'", "07:30:00",
       "error: datetime value required, got '07:30'"},
      {text("7:30:00 "), "error: date value required, got '7:30:00 '", "error: time value required, got '7:30:00 '",
       "error: datetime value required, got '7:30:00 '"},
      {text("24:00"), "error: date value required, got '24:00'", "error: time value required, got '24:00'",
       "error: datetime value required, got '24:00'"},
      {text("2024-01-31T10:15:00"), "error: date value required, got '2024-01-31T10:15:00'",
       "error: time value required, got '2024-01-31T10:15:00'", "2024-01-31T10:15:00"},
      {text(""), "error: date value required, got ''", "error: time value required, got ''",
       "error: datetime value required, got ''"},
      {list({text("2024-01-31")}), "error: date value required, got list", "error: time value required, got list",
       "error: datetime value required, got list"},
      {structure({}), "error: date value required, got struct", "error: time value required, got struct",
       "error: datetime value required, got struct"},
      {raw_timestamp(5, TimeUnit::Second),
       "error: raw timestamp (value=5, unit=Second, timezone=None) cannot be converted to date",
       "error: raw timestamp (value=5, unit=Second, timezone=None) cannot be converted to time",
       "error: raw timestamp (value=5, unit=Second, timezone=None) cannot be converted to datetime"},
      {raw_time(5, TimeUnit::Millisecond), "error: raw time (value=5, unit=Millisecond) cannot be converted to date",
       "error: raw time (value=5, unit=Millisecond) cannot be converted to time",
       "error: raw time (value=5, unit=Millisecond) cannot be converted to datetime"},
      {integer(20240131), "error: date value required", "error: time value required", "error: datetime value required"},
      {unsigned_integer(1), "error: date value required", "error: time value required", "error: datetime value required"},
      {number(0.0), "error: date value required", "error: time value required", "error: datetime value required"},
      {decimal("2024-01-31"), "error: date value required", "error: time value required",
       "error: datetime value required"},
      {boolean(true), "error: date value required", "error: time value required", "error: datetime value required"},
      {null(), "error: date value required", "error: time value required", "error: datetime value required"},
  };
  for (const TemporalCase& c : cases) {
    EXPECT_EQ(outcome(scalar_to_date(c.value)), c.date) << scalar_debug_text(c.value);
    EXPECT_EQ(outcome(scalar_to_time(c.value)), c.time) << scalar_debug_text(c.value);
    EXPECT_EQ(outcome(scalar_to_datetime(c.value)), c.datetime) << scalar_debug_text(c.value);
  }
}

struct ScaleCase {
  std::int64_t value;
  TimeUnit from;
  TimeUnit to;
  __int128 expected;
};

TEST(TemporalScaling, ExactToAnEqualOrFinerUnit) {
  const ScaleCase cases[] = {
      {5, TimeUnit::Second, TimeUnit::Nanosecond, 5'000'000'000},
      {5, TimeUnit::Second, TimeUnit::Second, 5},
      {-7, TimeUnit::Millisecond, TimeUnit::Microsecond, -7000},
      {3, TimeUnit::Microsecond, TimeUnit::Nanosecond, 3000},
      {INT64_MAX, TimeUnit::Second, TimeUnit::Nanosecond, static_cast<__int128>(INT64_MAX) * 1'000'000'000},
      {INT64_MIN, TimeUnit::Second, TimeUnit::Nanosecond, static_cast<__int128>(INT64_MIN) * 1'000'000'000},
  };
  for (const ScaleCase& c : cases) {
    const Result<__int128> scaled = scale_temporal_value(c.value, c.from, c.to);
    ASSERT_TRUE(scaled.has_value()) << c.value;
    EXPECT_TRUE(*scaled == c.expected) << c.value << " " << time_unit_name(c.from) << "->" << time_unit_name(c.to);
  }
  EXPECT_EQ(scale_temporal_value(1, TimeUnit::Millisecond, TimeUnit::Second).error(),
            "temporal conversion from Millisecond to Second would discard precision");
  EXPECT_EQ(scale_temporal_value(1, TimeUnit::Nanosecond, TimeUnit::Microsecond).error(),
            "temporal conversion from Nanosecond to Microsecond would discard precision");
}

TEST(RawTemporalMessage, NamesTheValueAndTheTarget) {
  EXPECT_EQ(raw_temporal_conversion_error(raw_timestamp(1, TimeUnit::Millisecond), "a Python object"),
            "raw timestamp (value=1, unit=Millisecond, timezone=None) cannot be converted to a Python object");
  EXPECT_EQ(raw_temporal_conversion_error(raw_timestamp(INT64_MIN, TimeUnit::Nanosecond, "UTC"), "date"),
            "raw timestamp (value=-9223372036854775808, unit=Nanosecond, timezone=Some(\"UTC\")) cannot be "
            "converted to date");
  EXPECT_EQ(raw_temporal_conversion_error(raw_time(86399, TimeUnit::Second), "time"),
            "raw time (value=86399, unit=Second) cannot be converted to time");
  const ScalarValue not_raw[] = {integer(1), time(1, 0, 0), null()};
  for (const ScalarValue& value : not_raw) {
    EXPECT_EQ(raw_temporal_conversion_error(value, "number"),
              "internal error: entered unreachable code: raw temporal conversion error requires a raw temporal value");
  }
}

}  // namespace
}  // namespace varnel
