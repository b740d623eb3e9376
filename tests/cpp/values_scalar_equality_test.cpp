/*
 * Checks scalar_data_equals and ScalarValue's == and != operators: two values are equal only when
 * they are the same variant with equal payloads. Each case runs in both argument orders to hold
 * the relation symmetric, and failures print both sides through scalar_debug_text. Numbers compare
 * as doubles, so 0.0 equals -0.0 and a NaN equals nothing, even through a shared copy. Texts,
 * decimals and timezone names compare byte for byte. Struct fields compare in order, so reordered
 * fields are unequal.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "values/scalar_debug.h"
#include "values/scalar_equality.h"
#include "values_scalar_test_values.h"

namespace varnel {
namespace {

using namespace test_values;

// A quiet NaN shared by the cases; under IEEE comparison it is unequal to every double, including
// itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row: two values and whether they must compare equal.
struct EqualityCase {
  ScalarValue a;
  ScalarValue b;
  bool equal;
};

TEST(ScalarDataEquality, SameVariantAndEqualPayloadOnly) {
  // A 40-character text, compared with itself and with one extra character, checks content
  // equality beyond the short cases.
  const std::string long_text(40, 'q');
  // The variant decides first, so integer(1) differs from number(1.0) and from
  // unsigned_integer(1). Decimals compare as written, so 12.50 differs from 12.5. Raw timestamps
  // compare value and unit as given, so 1 Second differs from 1000 Millisecond.
  const EqualityCase cases[] = {
      {integer(1), integer(1), true},
      {integer(1), integer(2), false},
      {integer(1), number(1.0), false},
      {integer(1), unsigned_integer(1), false},
      {unsigned_integer(UINT64_MAX), unsigned_integer(UINT64_MAX), true},
      {number(0.0), number(-0.0), true},
      {number(kNaN), number(kNaN), false},
      {number(0.1 + 0.2), number(0.3), false},
      {boolean(true), boolean(true), true},
      {boolean(true), integer(1), false},
      {text("a"), text("a"), true},
      {text("a"), text("a "), false},
      {text("a"), decimal("a"), false},
      {decimal("12.50"), decimal("12.5"), false},
      {text(long_text), text(long_text), true},
      {text(long_text), text(long_text + "r"), false},
      {raw_timestamp(5, TimeUnit::Second), raw_timestamp(5, TimeUnit::Second), true},
      {raw_timestamp(5, TimeUnit::Second, "UTC"), raw_timestamp(5, TimeUnit::Second, "UTC"), true},
      {raw_timestamp(5, TimeUnit::Second, "UTC"), raw_timestamp(5, TimeUnit::Second), false},
      {raw_timestamp(5, TimeUnit::Second, "UTC"), raw_timestamp(5, TimeUnit::Second, "utc"), false},
      {raw_timestamp(5, TimeUnit::Second, "UTC"), raw_timestamp(5, TimeUnit::Millisecond, "UTC"), false},
      {raw_timestamp(1, TimeUnit::Second), raw_timestamp(1000, TimeUnit::Millisecond), false},
      {raw_time(5, TimeUnit::Millisecond), raw_time(5, TimeUnit::Millisecond), true},
      {raw_time(5, TimeUnit::Millisecond), raw_time(5, TimeUnit::Microsecond), false},
      {raw_time(5, TimeUnit::Second), raw_timestamp(5, TimeUnit::Second), false},
      {date(2024, 1, 31), date(2024, 1, 31), true},
      {date(2024, 1, 31), date(2024, 2, 1), false},
      {datetime(2024, 1, 31, 10, 15, 0), datetime(2024, 1, 31, 10, 15, 0), true},
      {datetime(2024, 1, 31, 10, 15, 0), datetime(2024, 1, 31, 10, 15, 0, 1), false},
      {datetime(2024, 1, 31, 0, 0, 0), date(2024, 1, 31), false},
      {time(10, 15, 0, 5), time(10, 15, 0, 5), true},
      {time(10, 15, 0), time(10, 15, 1), false},
      {list({integer(1), null()}), list({integer(1), null()}), true},
      {list({integer(1), null()}), list({integer(1)}), false},
      {list({integer(1)}), list({number(1.0)}), false},
      {list({}), list({}), true},
      {list({}), structure({}), false},
      {list({list({text("x")})}), list({list({text("x")})}), true},
      {structure({{"a", integer(1)}}), structure({{"a", integer(1)}}), true},
      {structure({{"a", integer(1)}}), structure({{"b", integer(1)}}), false},
      {structure({{"a", integer(1)}}), structure({{"a", integer(2)}}), false},
      {structure({{"a", integer(1)}, {"b", null()}}), structure({{"b", null()}, {"a", integer(1)}}), false},
      {structure({{"a", integer(1)}}), structure({{"a", integer(1)}, {"b", null()}}), false},
      {null(), null(), true},
      {null(), text(""), false},
      {null(), integer(0), false},
  };
  // Each case runs four ways: scalar_data_equals in both argument orders, then == and !=. The
  // operators must therefore agree with the function.
  for (const EqualityCase& c : cases) {
    EXPECT_EQ(scalar_data_equals(c.a, c.b), c.equal)
        << scalar_debug_text(c.a) << " vs " << scalar_debug_text(c.b);
    EXPECT_EQ(scalar_data_equals(c.b, c.a), c.equal)
        << scalar_debug_text(c.b) << " vs " << scalar_debug_text(c.a);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

// A copy shares the list's block, yet a NaN inside keeps it unequal.
TEST(ScalarDataEquality, SharedListHoldingNaNIsUnequalToItself) {
  const ScalarValue with_nan = list({integer(1), number(kNaN)});
  const ScalarValue copy = with_nan;
  EXPECT_FALSE(scalar_data_equals(with_nan, copy));
  // Even the very same object is unequal to itself. Equality cannot short-circuit on identity when
  // a NaN may be inside.
  EXPECT_FALSE(scalar_data_equals(with_nan, with_nan));
  const ScalarValue plain = list({integer(1)});
  // Without a NaN, a copy of a list compares equal.
  EXPECT_TRUE(scalar_data_equals(plain, ScalarValue(plain)));
}

// ScalarList and ScalarFields equality goes element by element through ScalarValue equality. A
// field holding integer(1) therefore differs from one holding number(1.0).
TEST(ScalarDataEquality, ContainersOfValuesCompareThroughIt) {
  const ScalarList left = {integer(1), text("a")};
  const ScalarList right = {integer(1), text("a")};
  EXPECT_TRUE(left == right);
  const ScalarFields fields = {{"a", integer(1)}};
  EXPECT_FALSE(fields == (ScalarFields{{"a", number(1.0)}}));
}

}  // namespace
}  // namespace varnel
