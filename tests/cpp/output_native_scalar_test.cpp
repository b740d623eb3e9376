#include <arrow/api.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "arrow_test_support.h"
#include "output/native_scalar_column.h"
#include "output/output_column_values.h"
#include "output/temporal_output_type.h"
#include "values/calendar.h"

namespace varnel {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

ScalarValue null() { return ScalarValue(); }
ScalarValue number(double value) { return ScalarValue::number(value); }
ScalarValue integer(std::int64_t value) { return ScalarValue::integer(value); }
ScalarValue text(std::string_view value) { return ScalarValue::text(value); }
ScalarValue date(std::int64_t year, unsigned month, unsigned day) {
  return ScalarValue::date(CivilDate{static_cast<std::int32_t>(days_from_civil(year, month, day))});
}

OutputColumnValues column_of(const std::vector<ScalarValue>& values) {
  OutputColumnValues column;
  for (const ScalarValue& value : values) column.append_scalar(value);
  return column;
}

// The same values in a column that switched to a cell table (a cell was
// appended and dropped again), so the rows are read through the table.
OutputColumnValues cell_table_column_of(const std::vector<ScalarValue>& values) {
  OutputColumnValues column;
  column.append_cell(SourceCellRef{{}, SourceId{0}, 0, 0}, nullptr);
  column.truncate(0);
  for (const ScalarValue& value : values) column.append_scalar(value);
  EXPECT_TRUE(column.has_cell_table());
  return column;
}

std::string kind_name(std::optional<NativeScalarKind> kind) {
  if (!kind) return "per-value conversion";
  switch (*kind) {
    case NativeScalarKind::Number: return "Number";
    case NativeScalarKind::Integer: return "Integer";
    case NativeScalarKind::Text: return "Text";
    case NativeScalarKind::Bool: return "Bool";
    case NativeScalarKind::Date: return "Date";
  }
  return "?";
}

struct ClassifyCase {
  const char* label;
  std::vector<ScalarValue> values;
  std::optional<NativeScalarKind> kind;  // nothing: the column keeps the per-value conversion
  std::int64_t null_count = 0;
  std::int64_t text_bytes = 0;
};

TEST(NativeScalarColumn, ClassifiesColumnsOfOneInferableKind) {
  const ClassifyCase cases[] = {
      {"numbers and nulls", {number(1.5), null(), number(NAN), null()}, NativeScalarKind::Number, 2},
      {"integers", {integer(kInt64Min), integer(kInt64Max)}, NativeScalarKind::Integer},
      {"unsigned up to the int64 maximum with integers",
       {ScalarValue::unsigned_integer(static_cast<std::uint64_t>(kInt64Max)), null(), integer(-1)},
       NativeScalarKind::Integer, 1},
      {"texts", {text("é中😀"), text(""), null()}, NativeScalarKind::Text, 1, 9},
      {"bools", {ScalarValue::boolean(false), null(), ScalarValue::boolean(true)}, NativeScalarKind::Bool, 1},
      {"dates at Python's limits", {date(1, 1, 1), null(), date(9999, 12, 31)}, NativeScalarKind::Date, 1},
      // Anything else stays with the per-value conversion.
      {"unsigned above the int64 maximum",
       {integer(1), ScalarValue::unsigned_integer(static_cast<std::uint64_t>(kInt64Max) + 1)}, std::nullopt},
      {"integer and number", {integer(1), number(2.5)}, std::nullopt},
      {"bool and integer", {ScalarValue::boolean(true), integer(1)}, std::nullopt},
      {"text and number", {text("1"), number(1)}, std::nullopt},
      {"date before year 1", {date(0, 12, 31)}, std::nullopt},
      {"date after year 9999", {date(1, 1, 1), date(10000, 1, 1)}, std::nullopt},
      {"decimal", {ScalarValue::decimal("1.25")}, std::nullopt},
      {"date-time", {ScalarValue::datetime(CivilDateTime{})}, std::nullopt},
      {"time", {ScalarValue::time(TimeOfDay{5})}, std::nullopt},
      {"raw timestamp", {ScalarValue::raw_timestamp(1, TimeUnit::Second, std::nullopt)}, std::nullopt},
      {"raw time", {ScalarValue::raw_time(1, TimeUnit::Microsecond)}, std::nullopt},
      {"list", {ScalarValue::list({integer(1)})}, std::nullopt},
      {"struct", {ScalarValue::structure({{"a", integer(1)}})}, std::nullopt},
      {"only nulls", {null(), null()}, std::nullopt},
      {"no rows", {}, std::nullopt},
  };
  for (const ClassifyCase& c : cases) {
    for (bool cell_table : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (cell_table ? " (cell table)" : ""));
      const OutputColumnValues values = cell_table ? cell_table_column_of(c.values) : column_of(c.values);
      const std::optional<NativeScalarLayout> layout = classify_native_scalar_column(values);
      EXPECT_EQ(kind_name(layout ? std::optional(layout->kind) : std::nullopt), kind_name(c.kind));
      if (layout && c.kind) {
        EXPECT_EQ(layout->null_count, c.null_count);
        EXPECT_EQ(layout->text_bytes, c.text_bytes);
      }
    }
  }
}

// The per-value conversion decodes malformed text with U+FFFD in place of
// the bad bytes; such a column must not be copied byte for byte.
TEST(NativeScalarColumn, LeavesMalformedTextToThePerValueConversion) {
  const char* const malformed[] = {
      "\xC0\xAF",          // overlong "/"
      "\xED\xA0\x80",      // a UTF-16 surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "ok\xE2\x82",        // cut short
      "\x80",              // a lone continuation byte
      "\xFF",
  };
  for (const char* bad : malformed) {
    SCOPED_TRACE(::testing::PrintToString(std::string(bad)));
    EXPECT_FALSE(classify_native_scalar_column(column_of({text("fine"), text(bad)})).has_value());
  }
  // Well-formed extremes stay native.
  EXPECT_TRUE(classify_native_scalar_column(column_of({text("\xEF\xBF\xBF"), text("\xF4\x8F\xBF\xBF")})));
}

// pyarrow builds texts of more than kMaxNativeTextBytes together as a
// chunked array; such a column is left to it.
TEST(NativeScalarColumn, LeavesTextBeyondTheByteLimitToThePerValueConversion) {
  struct Case {
    std::int64_t limit;
    bool native;
  };
  const OutputColumnValues values = column_of({text("abc"), null(), text("é"), text("")});  // 5 bytes
  for (const Case& c : {Case{5, true}, Case{4, false}, Case{0, false}, Case{kMaxNativeTextBytes, true}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    const std::optional<NativeScalarLayout> layout = classify_native_scalar_column(values, c.limit);
    EXPECT_EQ(layout.has_value(), c.native);
    if (layout) {
      EXPECT_EQ(layout->text_bytes, 5);
    }
  }
  // Only texts count towards the limit.
  EXPECT_TRUE(classify_native_scalar_column(column_of({number(12345.5)}), 0));
}

std::shared_ptr<arrow::Array> native_array(const OutputColumnValues& values) {
  const std::optional<NativeScalarLayout> layout = classify_native_scalar_column(values);
  EXPECT_TRUE(layout.has_value());
  if (!layout) return nullptr;
  Result<std::shared_ptr<arrow::Array>> array = build_native_scalar_array("x", *layout, values);
  EXPECT_TRUE(array.has_value()) << array.error();
  if (!array) return nullptr;
  arrow::Status valid = (*array)->ValidateFull();
  EXPECT_TRUE(valid.ok()) << valid.ToString();
  return *array;
}

void expect_equal_arrays(const std::shared_ptr<arrow::Array>& got, const std::shared_ptr<arrow::Array>& expected) {
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(got->type()->Equals(*expected->type())) << got->type()->ToString();
  EXPECT_EQ(got->null_count(), expected->null_count());
  EXPECT_TRUE(got->Equals(*expected, arrow::EqualOptions::Defaults().nans_equal(true)))
      << "got " << got->ToString() << "\nexpected " << expected->ToString();
}

struct BuildCase {
  const char* label;
  std::vector<ScalarValue> values;
  std::shared_ptr<arrow::Array> expected;
};

TEST(NativeScalarColumn, BuildsTheArrayOfEachKind) {
  using testing::build_array;
  const double inf = std::numeric_limits<double>::infinity();
  const BuildCase cases[] = {
      {"numbers snap to few decimals",
       {number(0.1 + 0.2), null(), number(1e-15), number(2.5), number(-inf), number(inf), number(1e300)},
       testing::float64_array({0.3, std::nullopt, 0.0, 2.5, -inf, inf, 1e300})},
      {"numbers without nulls", {number(-1.25), number(7)}, testing::float64_array({-1.25, 7.0})},
      {"integers at the int64 edges",
       {integer(kInt64Min), null(), ScalarValue::unsigned_integer(static_cast<std::uint64_t>(kInt64Max)),
        integer(0)},
       testing::int64_array({kInt64Min, std::nullopt, kInt64Max, 0})},
      {"texts", {text("é中😀"), null(), text(""), text(std::string(40, 'x'))},
       testing::utf8_array({"é中😀", std::nullopt, "", std::string(40, 'x')})},
      {"texts without nulls", {text(""), text("a")}, testing::utf8_array({"", "a"})},
      {"bools", {ScalarValue::boolean(true), null(), ScalarValue::boolean(false), ScalarValue::boolean(true)},
       build_array<arrow::BooleanBuilder>(arrow::boolean(), {true, std::nullopt, false, true})},
      {"dates", {date(1, 1, 1), null(), date(1970, 1, 1), date(9999, 12, 31)},
       build_array<arrow::Date32Builder>(
           arrow::date32(), {static_cast<std::int32_t>(days_from_civil(1, 1, 1)), std::nullopt, 0,
                             static_cast<std::int32_t>(days_from_civil(9999, 12, 31))})},
  };
  for (const BuildCase& c : cases) {
    for (bool cell_table : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (cell_table ? " (cell table)" : ""));
      const OutputColumnValues values = cell_table ? cell_table_column_of(c.values) : column_of(c.values);
      std::shared_ptr<arrow::Array> array = native_array(values);
      expect_equal_arrays(array, c.expected);
      if (array != nullptr && array->null_count() == 0) {
        EXPECT_EQ(array->data()->buffers[0], nullptr) << "an array without nulls needs no validity bitmap";
      }
    }
  }
}

// Equality of arrays treats 0.0 and -0.0 alike, and NaN payloads are kept:
// look at the stored bits.
TEST(NativeScalarColumn, NumbersKeepNaNAndLoseTheSignOfZero) {
  std::shared_ptr<arrow::Array> array =
      native_array(column_of({number(-0.0), number(-1e-15), number(std::nan("")), number(-3.0)}));
  ASSERT_NE(array, nullptr);
  const auto& numbers = static_cast<const arrow::DoubleArray&>(*array);
  EXPECT_FALSE(std::signbit(numbers.Value(0)));
  EXPECT_FALSE(std::signbit(numbers.Value(1)));
  EXPECT_TRUE(std::isnan(numbers.Value(2)));
  EXPECT_FALSE(numbers.IsNull(2)) << "NaN is a value, not a missing value";
  EXPECT_EQ(numbers.Value(3), -3.0);
}

TEST(NativeScalarColumn, ColumnCarriesANullableFieldNamedAfterIt) {
  Result<std::optional<NativeOutputColumn>> column =
      build_native_scalar_column("Größe", column_of({integer(1), null()}));
  ASSERT_TRUE(column.has_value()) << column.error();
  ASSERT_TRUE(column->has_value());
  EXPECT_TRUE((*column)->field->Equals(*arrow::field("Größe", arrow::int64(), true)))
      << (*column)->field->ToString();
  EXPECT_EQ((*column)->array->length(), 2);

  Result<std::optional<NativeOutputColumn>> mixed =
      build_native_scalar_column("m", column_of({integer(1), number(1.5)}));
  ASSERT_TRUE(mixed.has_value()) << mixed.error();
  EXPECT_FALSE(mixed->has_value());
}

// A layout that does not describe the values (another column's, or one
// made before the values changed) must fail, never read past a buffer or
// read a value as another kind.
TEST(NativeScalarColumn, RefusesALayoutThatDoesNotDescribeTheValues) {
  const OutputColumnValues short_texts = column_of({text("ab"), null()});
  const OutputColumnValues long_texts = column_of({text(std::string(100, 'z')), null()});
  const OutputColumnValues numbers = column_of({number(1), number(2)});
  const OutputColumnValues numbers_and_null = column_of({number(1), null()});
  struct Case {
    const char* label;
    const OutputColumnValues& classified;
    const OutputColumnValues& built;
  };
  const Case cases[] = {
      {"more text than counted", short_texts, long_texts},
      {"less text than counted", long_texts, short_texts},
      {"another kind", numbers, short_texts},
      {"nulls not counted", numbers, numbers_and_null},
      {"texts read as numbers", short_texts, numbers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<NativeScalarLayout> layout = classify_native_scalar_column(c.classified);
    ASSERT_TRUE(layout.has_value());
    Result<std::shared_ptr<arrow::Array>> array = build_native_scalar_array("x", *layout, c.built);
    ASSERT_FALSE(array.has_value());
    EXPECT_EQ(array.error(), "failed to build Arrow array for 'x': the column's values changed after they "
                             "were classified");
  }
}

// Run by hand in a Release build:
//   ./build/dev/varnel_core_tests --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Measure*'
TEST(NativeScalarColumn, DISABLED_MeasureBuildOfAMillionNumbers) {
  constexpr int kRows = 1'000'000;
  OutputColumnValues values;
  values.reserve(kRows);
  // Numbers with all their digits: snapping tries every decimal count.
  double x = 0.123456789;
  for (int row = 0; row < kRows; ++row) {
    x = std::fmod(x * 7.31 + 0.713, 2000.0) - 1000.0;
    values.append_scalar(row % 10 == 0 ? null() : number(x));
  }
  auto started = std::chrono::steady_clock::now();
  const std::optional<NativeScalarLayout> layout = classify_native_scalar_column(values);
  auto classified = std::chrono::steady_clock::now();
  ASSERT_TRUE(layout.has_value());
  Result<std::shared_ptr<arrow::Array>> array = build_native_scalar_array("x", *layout, values);
  auto built = std::chrono::steady_clock::now();
  ASSERT_TRUE(array.has_value()) << array.error();
  double sum = 0;
  for (const ScalarValue& value : values.plain_values()) {
    if (!value.is_null()) sum += snap_to_few_decimals(value.as_number());
  }
  auto snapped = std::chrono::steady_clock::now();
  auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
  std::printf("%d numbers: classify %.1f ms, build %.1f ms (of which snapping alone takes %.1f ms; sum %g)\n",
              kRows, ms(started, classified), ms(classified, built), ms(built, snapped), sum);
  EXPECT_EQ((*array)->length(), kRows);
}

}  // namespace
}  // namespace varnel
