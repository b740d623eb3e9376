#include <arrow/api.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "arrow_test_support.h"
#include "output/native_scalar_column.h"
#include "output/output_column_values.h"
#include "values/calendar.h"

namespace varnel {
namespace {

using testing::describe;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kAboveInt64 = static_cast<std::uint64_t>(kInt64Max) + 1;
constexpr std::uint64_t kUInt64Max = std::numeric_limits<std::uint64_t>::max();

ScalarValue null() { return ScalarValue(); }
ScalarValue number(double value) { return ScalarValue::number(value); }
ScalarValue integer(std::int64_t value) { return ScalarValue::integer(value); }
ScalarValue unsigned_integer(std::uint64_t value) { return ScalarValue::unsigned_integer(value); }
ScalarValue text(std::string_view value) { return ScalarValue::text(value); }
ScalarValue boolean(bool value) { return ScalarValue::boolean(value); }
ScalarValue date(std::int64_t year, unsigned month, unsigned day) {
  return ScalarValue::date(CivilDate{static_cast<std::int32_t>(days_from_civil(year, month, day))});
}
ScalarValue stamp(std::int64_t value, TimeUnit unit = TimeUnit::Millisecond,
                  std::optional<std::string_view> zone = "Europe/Paris") {
  return ScalarValue::raw_timestamp(value, unit, zone);
}

OutputColumnValues column_of(const std::vector<ScalarValue>& values) {
  OutputColumnValues column;
  for (const ScalarValue& value : values) column.append_scalar(value);
  return column;
}

std::vector<std::string> column_texts(const OutputColumnValues& values) {
  std::vector<std::string> texts;
  for (std::size_t row = 0; row < values.size(); ++row) {
    const OutputValue value = values.at(row);
    texts.push_back(value.is_cell() ? "cell" : describe(value.scalar));
  }
  return texts;
}

std::vector<std::string> texts_of(const std::vector<ScalarValue>& values) { return testing::describe_all(values); }

const char* form_name(OutputColumnForm form) {
  switch (form) {
    case OutputColumnForm::Missing: return "Missing";
    case OutputColumnForm::Number: return "Number";
    case OutputColumnForm::Integer: return "Integer";
    case OutputColumnForm::Text: return "Text";
    case OutputColumnForm::Bool: return "Bool";
    case OutputColumnForm::Date: return "Date";
    case OutputColumnForm::RawTimestamp: return "RawTimestamp";
    case OutputColumnForm::RawTime: return "RawTime";
    case OutputColumnForm::Generic: return "Generic";
    case OutputColumnForm::CellTable: return "CellTable";
  }
  return "?";
}

// --- Column storage -------------------------------------------------------------

struct FormCase {
  const char* label;
  std::vector<ScalarValue> values;
  OutputColumnForm form;
  // What the rows read back as; the appended values when empty.
  std::vector<ScalarValue> read_back = {};
};

// Every column reads back what was appended, whatever form its values put
// it in; numbers read back snapped.
TEST(OutputColumnValues, TakesTheFormOfItsValuesAndReadsThemBack) {
  const double noisy = 0.1 + 0.2;
  const std::string long_text(40, 'x');
  const FormCase cases[] = {
      {"no rows", {}, OutputColumnForm::Missing},
      {"only nulls", {null(), null()}, OutputColumnForm::Missing},
      {"numbers after nulls", {null(), number(noisy), null(), number(-0.0), number(NAN)}, OutputColumnForm::Number,
       {null(), number(0.3), null(), number(0.0), number(NAN)}},
      {"integers and small unsigned", {integer(kInt64Min), null(), unsigned_integer(kInt64Max), integer(-1)},
       OutputColumnForm::Integer, {integer(kInt64Min), null(), integer(kInt64Max), integer(-1)}},
      {"unsigned above the int64 maximum with non-negative integers",
       {integer(0), unsigned_integer(kUInt64Max), null(), integer(kInt64Max), unsigned_integer(kAboveInt64)},
       OutputColumnForm::Integer,
       {unsigned_integer(0), unsigned_integer(kUInt64Max), null(), unsigned_integer(kInt64Max),
        unsigned_integer(kAboveInt64)}},
      {"texts", {text("é中😀"), null(), text(""), text(long_text)}, OutputColumnForm::Text},
      {"bools across a byte", {boolean(true), boolean(false), null(), boolean(true), boolean(true), boolean(false),
                               boolean(true), boolean(true), null(), boolean(true)},
       OutputColumnForm::Bool},
      {"dates", {date(1, 1, 1), null(), date(-5, 3, 1), date(9999, 12, 31)}, OutputColumnForm::Date},
      {"raw timestamps of one unit and zone", {null(), stamp(5), stamp(-7)}, OutputColumnForm::RawTimestamp},
      {"raw times", {ScalarValue::raw_time(5, TimeUnit::Nanosecond), null()}, OutputColumnForm::RawTime},
      // Values of another kind turn the column generic, earlier rows intact.
      {"integer then number", {null(), integer(7), number(noisy)}, OutputColumnForm::Generic,
       {null(), integer(7), number(0.3)}},
      {"number then text", {number(2.5), null(), text("a")}, OutputColumnForm::Generic},
      {"text then bool", {text(long_text), boolean(false)}, OutputColumnForm::Generic},
      {"negative integer after a value above int64",
       {unsigned_integer(kAboveInt64), null(), integer(3), integer(-3)}, OutputColumnForm::Generic,
       {unsigned_integer(kAboveInt64), null(), unsigned_integer(3), integer(-3)}},
      {"value above int64 after a negative integer", {integer(-3), unsigned_integer(kAboveInt64)},
       OutputColumnForm::Generic},
      {"raw timestamps of two zones", {stamp(1), stamp(2, TimeUnit::Millisecond, std::nullopt)},
       OutputColumnForm::Generic},
      {"raw timestamps of two units", {stamp(1), stamp(2, TimeUnit::Second)}, OutputColumnForm::Generic},
      {"raw times of two units",
       {ScalarValue::raw_time(1, TimeUnit::Microsecond), ScalarValue::raw_time(1, TimeUnit::Nanosecond)},
       OutputColumnForm::Generic},
      {"a kind without a builder", {null(), ScalarValue::decimal("1.25")}, OutputColumnForm::Generic},
      {"date then date-time", {date(2000, 1, 1), ScalarValue::datetime(CivilDateTime{})}, OutputColumnForm::Generic},
      {"list", {ScalarValue::list({number(noisy)})}, OutputColumnForm::Generic},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.label);
    const OutputColumnValues values = column_of(c.values);
    EXPECT_STREQ(form_name(values.form()), form_name(c.form));
    EXPECT_EQ(column_texts(values), texts_of(c.read_back.empty() ? c.values : c.read_back));
    std::size_t nulls = 0;
    for (const ScalarValue& value : c.values) nulls += value.is_null();
    EXPECT_EQ(values.size(), c.values.size());
    EXPECT_EQ(values.non_null_count(), c.values.size() - nulls);
  }
}

// The typed appends are append_scalar without building the value; the two
// must leave the same column in every form, including the changes of form.
TEST(OutputColumnValues, TypedAppendsEqualAppendingTheValue) {
  using Append = std::function<void(OutputColumnValues&)>;
  struct Step {
    ScalarValue value;
    Append typed;
  };
  auto step_number = [](double x) { return Step{number(x), [x](OutputColumnValues& c) { c.append_number(x); }}; };
  auto step_integer = [](std::int64_t x) {
    return Step{integer(x), [x](OutputColumnValues& c) { c.append_integer(x); }};
  };
  auto step_unsigned = [](std::uint64_t x) {
    return Step{unsigned_integer(x), [x](OutputColumnValues& c) { c.append_unsigned(x); }};
  };
  auto step_text = [](std::string x) { return Step{text(x), [x](OutputColumnValues& c) { c.append_text(x); }}; };
  auto step_bool = [](bool x) { return Step{boolean(x), [x](OutputColumnValues& c) { c.append_bool(x); }}; };
  auto step_date = [](std::int32_t days) {
    return Step{ScalarValue::date(CivilDate{days}), [days](OutputColumnValues& c) { c.append_date(CivilDate{days}); }};
  };
  const Step step_null{null(), [](OutputColumnValues& c) { c.append_null(); }};
  const std::vector<std::vector<Step>> sequences = {
      {step_null, step_number(1.0000000000001), step_number(-0.0), step_null, step_integer(4)},
      {step_integer(-1), step_unsigned(5), step_null, step_unsigned(kAboveInt64), step_number(1)},
      {step_unsigned(kAboveInt64), step_integer(2), step_integer(-2), step_text("x")},
      {step_text(""), step_null, step_text(std::string(30, 'y')), step_bool(true)},
      {step_bool(false), step_bool(true), step_null, step_date(-1), step_null},
      {step_date(0), step_null, step_date(19000), step_text("later")},
      {step_null, step_null, step_text("a"), step_number(0.5)},
  };
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    SCOPED_TRACE("sequence " + std::to_string(s));
    OutputColumnValues through_values;
    OutputColumnValues typed;
    for (const Step& step : sequences[s]) {
      through_values.append_scalar(step.value);
      step.typed(typed);
      ASSERT_EQ(column_texts(typed), column_texts(through_values));
      ASSERT_STREQ(form_name(typed.form()), form_name(through_values.form()));
      ASSERT_EQ(typed.non_null_count(), through_values.non_null_count());
    }
  }
}

TEST(OutputColumnValues, TruncateDropsRowsAndWhatTheyImplied) {
  struct Case {
    const char* label;
    std::vector<ScalarValue> values;
    std::size_t keep;
    OutputColumnForm form;  // after truncating
  };
  const Case cases[] = {
      {"numbers", {number(1), null(), number(2), null()}, 1, OutputColumnForm::Number},
      {"texts", {text("ab"), null(), text("cde"), text("f")}, 2, OutputColumnForm::Text},
      {"bools past a byte", {boolean(true), boolean(true), boolean(false), boolean(true), boolean(true),
                             boolean(true), boolean(true), boolean(true), null(), boolean(true)},
       3, OutputColumnForm::Bool},
      {"only nulls", {null(), null(), null()}, 1, OutputColumnForm::Missing},
      {"generic", {integer(1), text("a"), null()}, 1, OutputColumnForm::Generic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OutputColumnValues values = column_of(c.values);
    values.truncate(c.keep);
    const std::vector<ScalarValue> kept(c.values.begin(), c.values.begin() + static_cast<std::ptrdiff_t>(c.keep));
    EXPECT_EQ(column_texts(values), texts_of(kept));
    std::size_t nulls = 0;
    for (const ScalarValue& value : kept) nulls += value.is_null();
    EXPECT_EQ(values.non_null_count(), c.keep - nulls);
    EXPECT_STREQ(form_name(values.form()), form_name(c.form));
    // The column goes on from the cut as if the dropped rows never came.
    values.append_scalar(c.values.back());
    std::vector<ScalarValue> expected = kept;
    expected.push_back(c.values.back());
    EXPECT_EQ(column_texts(values), texts_of(expected));
  }

  // A dropped value above the int64 maximum no longer makes the column
  // unsigned, and a negative value may follow again.
  OutputColumnValues integers = column_of({integer(1), unsigned_integer(kUInt64Max)});
  EXPECT_TRUE(integers.integers_above_int64());
  integers.truncate(1);
  EXPECT_FALSE(integers.integers_above_int64());
  integers.append_integer(-5);
  EXPECT_STREQ(form_name(integers.form()), "Integer");
  EXPECT_EQ(column_texts(integers), texts_of({integer(1), integer(-5)}));

  OutputColumnValues dates = column_of({date(2000, 1, 1), date(10000, 1, 1)});
  EXPECT_FALSE(typed_column_builds_natively(dates));
  dates.truncate(1);
  EXPECT_TRUE(typed_column_builds_natively(dates)) << "the date outside Python's calendar was dropped";
}

// A text column that knows its row count sizes its bytes from the first
// texts instead of doubling (and copying) its way up.
TEST(OutputColumnValues, AReservedTextColumnSizesItsBytesOnce) {
  constexpr std::size_t kRows = 10'000;
  OutputColumnValues values;
  values.reserve(kRows);
  const std::uint8_t* first_bytes = nullptr;
  for (std::size_t row = 0; row < kRows; ++row) {
    values.append_text(row % 2 == 0 ? "abcdefghij" : "klmnopqrs");
    if (row == 1000) first_bytes = values.typed_buffers().text_bytes->data();
  }
  const OutputBuffer& bytes = *values.typed_buffers().text_bytes;
  EXPECT_EQ(bytes.size(), kRows / 2 * 19);
  EXPECT_EQ(bytes.data(), first_bytes) << "the bytes moved after the first thousand rows";
  EXPECT_LE(bytes.capacity(), bytes.size() * 11 / 10);
}

TEST(OutputColumnValues, ACopyOwnsItsBuffers) {
  OutputColumnValues original = column_of({text("a"), null(), text("bc")});
  OutputColumnValues copy = original;
  copy.append_text("more");
  copy.truncate(1);
  copy.append_text("z");
  EXPECT_EQ(column_texts(original), texts_of({text("a"), null(), text("bc")}));
  EXPECT_EQ(column_texts(copy), texts_of({text("a"), text("z")}));
}

// --- Native arrays -------------------------------------------------------------

std::shared_ptr<arrow::Array> native_array(const OutputColumnValues& values,
                                           IntegerArrayType integers = IntegerArrayType::AsValuesSay) {
  EXPECT_TRUE(typed_column_builds_natively(values));
  Result<std::shared_ptr<arrow::Array>> array = build_typed_column_array("x", values, integers);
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

TEST(NativeScalarColumn, BuildsTheArrayOfEachForm) {
  using testing::build_array;
  const double inf = std::numeric_limits<double>::infinity();
  const auto day = [](std::int64_t year, unsigned month, unsigned d) {
    return static_cast<std::int32_t>(days_from_civil(year, month, d));
  };
  const BuildCase cases[] = {
      {"numbers snap to few decimals",
       {number(0.1 + 0.2), null(), number(1e-15), number(2.5), number(-inf), number(inf), number(1e300)},
       testing::float64_array({0.3, std::nullopt, 0.0, 2.5, -inf, inf, 1e300})},
      {"numbers after leading nulls", {null(), null(), number(-1.25)},
       testing::float64_array({std::nullopt, std::nullopt, -1.25})},
      {"integers at the int64 edges",
       {integer(kInt64Min), null(), unsigned_integer(static_cast<std::uint64_t>(kInt64Max)), integer(0)},
       testing::int64_array({kInt64Min, std::nullopt, kInt64Max, 0})},
      {"integers beyond int64 become uint64",
       {integer(0), null(), unsigned_integer(kUInt64Max), integer(kInt64Max)},
       build_array<arrow::UInt64Builder>(arrow::uint64(), {0, std::nullopt, kUInt64Max,
                                                          static_cast<std::uint64_t>(kInt64Max)})},
      {"texts", {text("é中😀"), null(), text(""), text(std::string(40, 'x'))},
       testing::utf8_array({"é中😀", std::nullopt, "", std::string(40, 'x')})},
      {"texts after a leading null", {null(), text("a")}, testing::utf8_array({std::nullopt, "a"})},
      {"bools", {boolean(true), null(), boolean(false), boolean(true)},
       build_array<arrow::BooleanBuilder>(arrow::boolean(), {true, std::nullopt, false, true})},
      {"dates at Python's limits", {date(1, 1, 1), null(), date(1970, 1, 1), date(9999, 12, 31)},
       build_array<arrow::Date32Builder>(arrow::date32(), {day(1, 1, 1), std::nullopt, 0, day(9999, 12, 31)})},
      {"raw timestamps keep unit and zone", {stamp(5), null(), stamp(-1)},
       build_array<arrow::TimestampBuilder>(arrow::timestamp(arrow::TimeUnit::MILLI, "Europe/Paris"),
                                            {5, std::nullopt, -1})},
      {"raw timestamps without a zone", {stamp(7, TimeUnit::Second, std::nullopt)},
       build_array<arrow::TimestampBuilder>(arrow::timestamp(arrow::TimeUnit::SECOND), {7})},
      {"raw times", {ScalarValue::raw_time(5, TimeUnit::Nanosecond), null()},
       build_array<arrow::Time64Builder>(arrow::time64(arrow::TimeUnit::NANO), {5, std::nullopt})},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.label);
    const OutputColumnValues values = column_of(c.values);
    std::shared_ptr<arrow::Array> array = native_array(values);
    expect_equal_arrays(array, c.expected);
    if (array == nullptr) continue;
    // The array shares the column's buffers rather than copying them.
    EXPECT_EQ(array->data()->buffers[1]->data(), values.typed_buffers().values->data());
    if (array->null_count() == 0) {
      EXPECT_EQ(array->data()->buffers[0], nullptr) << "an array without nulls needs no validity bitmap";
    }
  }
}

TEST(NativeScalarColumn, NonNegativeIntegersMayBeReadAsUInt64) {
  const OutputColumnValues small = column_of({integer(1), null(), unsigned_integer(2)});
  EXPECT_TRUE(integer_column_fits_uint64(small));
  expect_equal_arrays(native_array(small, IntegerArrayType::UInt64),
                      testing::build_array<arrow::UInt64Builder>(arrow::uint64(), {1, std::nullopt, 2}));
  const OutputColumnValues negative = column_of({integer(1), integer(-2)});
  EXPECT_FALSE(integer_column_fits_uint64(negative));
  Result<std::shared_ptr<arrow::Array>> refused = build_typed_column_array("n", negative, IntegerArrayType::UInt64);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "failed to build Arrow array for 'n': negative integers cannot be read as uint64");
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

// What the per-value conversion would say something about stays with it.
TEST(NativeScalarColumn, LeavesToThePerValueConversionWhatOnlyItCanSay) {
  struct Case {
    const char* label;
    std::vector<ScalarValue> values;
    bool native;
  };
  const Case cases[] = {
      {"overlong \"/\"", {text("fine"), text("\xC0\xAF")}, false},
      {"a UTF-16 surrogate", {text("\xED\xA0\x80")}, false},
      {"above U+10FFFF", {text("\xF4\x90\x80\x80")}, false},
      {"cut short", {text("ok\xE2\x82")}, false},
      {"a lone continuation byte", {text("\x80")}, false},
      {"\\xFF", {text("\xFF")}, false},
      // Two halves of one character are well-formed together, not each.
      {"a character split over two texts", {text("\xC3"), text("\xA9")}, false},
      {"well-formed extremes", {text("\xEF\xBF\xBF"), null(), text("\xF4\x8F\xBF\xBF"), text("")}, true},
      {"date before year 1", {date(0, 12, 31)}, false},
      {"date after year 9999", {date(1, 1, 1), date(10000, 1, 1)}, false},
      {"generic", {integer(1), number(2.5)}, false},
      {"only nulls", {null()}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const OutputColumnValues values = column_of(c.values);
    EXPECT_EQ(typed_column_builds_natively(values), c.native);
    Result<std::optional<NativeOutputColumn>> built = build_native_scalar_column("x", values);
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ(built->has_value(), c.native);
  }
}

// pyarrow builds texts of more than kMaxNativeTextBytes together as a
// chunked array; such a column is left to it.
TEST(NativeScalarColumn, LeavesTextBeyondTheByteLimitToThePerValueConversion) {
  const OutputColumnValues values = column_of({text("abc"), null(), text("é"), text("")});  // 5 bytes
  for (const auto& [limit, native] : {std::pair{5, true}, {4, false}, {0, false}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    EXPECT_EQ(typed_column_builds_natively(values, limit), native);
  }
  EXPECT_TRUE(typed_column_builds_natively(column_of({number(12345.5)}), 0)) << "only texts count";
}

TEST(NativeScalarColumn, ColumnCarriesANullableFieldNamedAfterIt) {
  Result<std::optional<NativeOutputColumn>> column =
      build_native_scalar_column("Größe", column_of({integer(1), null()}));
  ASSERT_TRUE(column.has_value()) << column.error();
  ASSERT_TRUE(column->has_value());
  EXPECT_TRUE((*column)->field->Equals(*arrow::field("Größe", arrow::int64(), true)))
      << (*column)->field->ToString();
  EXPECT_EQ((*column)->array->length(), 2);
  EXPECT_EQ(inferred_null_array(3)->type()->id(), arrow::Type::NA);
}

// Run by hand in a Release build:
//   ./build/dev/varnel_core_tests --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Measure*'
TEST(NativeScalarColumn, DISABLED_MeasureAppendAndBuildOfAMillionNumbers) {
  constexpr int kRows = 1'000'000;
  std::vector<double> inputs;
  inputs.reserve(kRows);
  // Numbers with all their digits: snapping cannot stop early.
  double x = 0.123456789;
  for (int row = 0; row < kRows; ++row) {
    x = std::fmod(x * 7.31 + 0.713, 2000.0) - 1000.0;
    inputs.push_back(x);
  }
  auto started = std::chrono::steady_clock::now();
  OutputColumnValues values;
  values.reserve(kRows);
  for (int row = 0; row < kRows; ++row) {
    if (row % 10 == 0) {
      values.append_null();
    } else {
      values.append_number(inputs[static_cast<std::size_t>(row)]);
    }
  }
  auto appended = std::chrono::steady_clock::now();
  Result<std::optional<NativeOutputColumn>> column = build_native_scalar_column("x", values);
  auto built = std::chrono::steady_clock::now();
  ASSERT_TRUE(column.has_value()) << column.error();
  auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
  std::printf("%d numbers: append (snapping included) %.1f ms, build %.3f ms\n", kRows, ms(started, appended),
              ms(appended, built));
  EXPECT_EQ((*column)->array->length(), kRows);
}

}  // namespace
}  // namespace varnel
