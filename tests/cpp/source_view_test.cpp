/*
 * Tests three things: decoding Arrow arrays into ScalarValue vectors, the debug names of Arrow
 * types, and NativeSourceView. The view imports record batches or an Arrow C stream, drops empty
 * batches, records the first global row of each batch, and keeps a decode cache per batch and
 * slot. value_at finds the batch that holds a global row and decodes that whole column chunk on
 * first read through decode_slot_values_from_array. It caches the resulting vector or error and
 * returns a pointer into it. Failures at import, in location checks and in decoding come back as
 * text that each test compares exactly.
 */
#include <arrow/api.h>
#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <limits>

#include "arrow_test_support.h"
#include "source_view/arrow_type_text.h"
#include "source_view/native_source_view.h"
#include "source_view/slot_decode.h"
#include "values/calendar.h"

namespace varnel {
namespace {

using testing::build_array;
using testing::describe;
using testing::describe_all;
using testing::export_stream;
using testing::float64_array;
using testing::int64_array;
using testing::make_batch;
using testing::unwrap;
using testing::utf8_array;

// Values are the unscaled integers, so 12345 at scale 2 reads as 123.45.
std::shared_ptr<arrow::Array> decimal_array(int precision, int scale,
                                            std::initializer_list<std::optional<arrow::Decimal128>> v) {
  return build_array<arrow::Decimal128Builder>(arrow::decimal128(precision, scale), v);
}

std::shared_ptr<arrow::Array> dictionary_of_texts() {
  // Indices 1, 0, null, 1 over apple and banana decode to banana, apple, Null, banana; the decoder
  // resolves each index to its text.
  auto indices = build_array<arrow::Int32Builder>(arrow::int32(), {1, 0, std::nullopt, 1});
  auto dictionary = utf8_array({"apple", "banana"});
  return unwrap(arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                                   indices, dictionary));
}

struct DecodeCase {
  std::string label;
  std::shared_ptr<arrow::Array> array;
  std::vector<std::string> expected;
};

TEST(SlotDecode, EveryDecodableTypeGivesItsScalarVariant) {
  const std::string long_text(40, 'q');
  // Each case pairs an array with the description of every decoded element. time32 seconds and
  // milliseconds become nanoseconds, so 86,399 s reads as 86,399,000,000,000. date64 milliseconds
  // are floor-divided by 86,400,000, so -86,400,001 gives day -2. A decimal's unscaled -5 at scale
  // 2 prints as -0.05, with its leading zero.
  const DecodeCase cases[] = {
      {"null type", unwrap(arrow::MakeArrayOfNull(arrow::null(), 2)), {"Null", "Null"}},
      {"boolean", build_array<arrow::BooleanBuilder>(arrow::boolean(), {true, std::nullopt, false}),
       {"Bool(true)", "Null", "Bool(false)"}},
      {"int8", build_array<arrow::Int8Builder>(arrow::int8(), {-128, 127}),
       {"Integer(-128)", "Integer(127)"}},
      {"int16", build_array<arrow::Int16Builder>(arrow::int16(), {-32768}), {"Integer(-32768)"}},
      {"int32", build_array<arrow::Int32Builder>(arrow::int32(), {1, std::nullopt, -3}),
       {"Integer(1)", "Null", "Integer(-3)"}},
      {"int64", int64_array({std::numeric_limits<std::int64_t>::min()}),
       {"Integer(-9223372036854775808)"}},
      {"uint8", build_array<arrow::UInt8Builder>(arrow::uint8(), {255}), {"Unsigned(255)"}},
      {"uint16", build_array<arrow::UInt16Builder>(arrow::uint16(), {65535}), {"Unsigned(65535)"}},
      {"uint32", build_array<arrow::UInt32Builder>(arrow::uint32(), {4294967295u}),
       {"Unsigned(4294967295)"}},
      {"uint64", build_array<arrow::UInt64Builder>(arrow::uint64(), {UINT64_MAX, std::nullopt}),
       {"Unsigned(18446744073709551615)", "Null"}},
      {"float32", build_array<arrow::FloatBuilder>(arrow::float32(), {1.5f, -0.25f}),
       {"Number(1.5)", "Number(-0.25)"}},
      {"float64", float64_array({0.1, std::nullopt}), {"Number(0.1)", "Null"}},
      {"timestamp with zone",
       build_array<arrow::TimestampBuilder>(arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"),
                                            {5, std::nullopt, -7}),
       {"RawTimestamp(5, Millisecond, \"UTC\")", "Null", "RawTimestamp(-7, Millisecond, \"UTC\")"}},
      {"timestamp without zone",
       build_array<arrow::TimestampBuilder>(arrow::timestamp(arrow::TimeUnit::SECOND), {1}),
       {"RawTimestamp(1, Second, None)"}},
      {"timestamp us", build_array<arrow::TimestampBuilder>(arrow::timestamp(arrow::TimeUnit::MICRO), {2}),
       {"RawTimestamp(2, Microsecond, None)"}},
      {"timestamp ns",
       build_array<arrow::TimestampBuilder>(arrow::timestamp(arrow::TimeUnit::NANO, "Europe/Paris"), {3}),
       {"RawTimestamp(3, Nanosecond, \"Europe/Paris\")"}},
      {"date32", build_array<arrow::Date32Builder>(arrow::date32(), {0, -1, std::nullopt, kMaxCivilDays}),
       {"Date(0)", "Date(-1)", "Null", "Date(95026601)"}},
      // Floor division: one millisecond before the epoch is 1969-12-31.
      {"date64",
       build_array<arrow::Date64Builder>(arrow::date64(),
                                         {-1, 0, 86'399'999, 86'400'000, -86'400'000, -86'400'001}),
       {"Date(-1)", "Date(0)", "Date(0)", "Date(1)", "Date(-1)", "Date(-2)"}},
      {"time32[s]",
       build_array<arrow::Time32Builder>(arrow::time32(arrow::TimeUnit::SECOND), {0, 86399, std::nullopt}),
       {"Time(0)", "Time(86399000000000)", "Null"}},
      {"time32[ms]",
       build_array<arrow::Time32Builder>(arrow::time32(arrow::TimeUnit::MILLI), {86'399'999, 1}),
       {"Time(86399999000000)", "Time(1000000)"}},
      // Time64 values are kept raw, without a range check.
      {"time64[us]",
       build_array<arrow::Time64Builder>(arrow::time64(arrow::TimeUnit::MICRO), {-5, 90'000'000'000}),
       {"RawTime(-5, Microsecond)", "RawTime(90000000000, Microsecond)"}},
      {"time64[ns]", build_array<arrow::Time64Builder>(arrow::time64(arrow::TimeUnit::NANO), {7}),
       {"RawTime(7, Nanosecond)"}},
      {"utf8", utf8_array({"abc", std::nullopt, "", long_text}),
       {"Text(\"abc\")", "Null", "Text(\"\")", "Text(\"" + long_text + "\")"}},
      {"large utf8",
       build_array<arrow::LargeStringBuilder>(arrow::large_utf8(), {std::string("é"), std::nullopt}),
       {"Text(\"é\")", "Null"}},
      {"decimal scale 2",
       decimal_array(10, 2, {arrow::Decimal128(-5), arrow::Decimal128(12345), std::nullopt,
                             arrow::Decimal128(0), arrow::Decimal128(100)}),
       {"Decimal(\"-0.05\")", "Decimal(\"123.45\")", "Null", "Decimal(\"0.00\")", "Decimal(\"1.00\")"}},
      {"decimal scale 0", decimal_array(5, 0, {arrow::Decimal128(0), arrow::Decimal128(-42)}),
       {"Decimal(\"0\")", "Decimal(\"-42\")"}},
      {"decimal scale 3", decimal_array(5, 3, {arrow::Decimal128(5), arrow::Decimal128(-5)}),
       {"Decimal(\"0.005\")", "Decimal(\"-0.005\")"}},
      // The most negative 128-bit value has no positive counterpart.
      {"decimal extremes",
       decimal_array(38, 0, {arrow::Decimal128(std::numeric_limits<std::int64_t>::min(), 0),
                             unwrap(arrow::Decimal128::FromString(
                                 "99999999999999999999999999999999999999"))}),
       {"Decimal(\"-170141183460469231731687303715884105728\")",
        "Decimal(\"99999999999999999999999999999999999999\")"}},
      {"negative scale, nulls only", decimal_array(5, -1, {std::nullopt, std::nullopt}), {"Null", "Null"}},
      {"negative scale, empty", decimal_array(5, -1, {}), {}},
      {"dictionary of utf8", dictionary_of_texts(),
       {"Text(\"banana\")", "Text(\"apple\")", "Null", "Text(\"banana\")"}},
      {"sliced utf8", utf8_array({"skip", std::nullopt, "kept", std::string(30, 'k'), "end"})->Slice(1, 3),
       {"Null", "Text(\"kept\")", "Text(\"" + std::string(30, 'k') + "\")"}},
      {"sliced with nulls",
       build_array<arrow::Int32Builder>(arrow::int32(), {9, std::nullopt, 2, std::nullopt, 4})->Slice(1, 3),
       {"Null", "Integer(2)", "Null"}},
  };
  for (const DecodeCase& c : cases) {
    // The ASSERT stops the loop at the first case that fails to decode and names it along with its
    // error.
    Result<std::vector<ScalarValue>> decoded = decode_slot_values_from_array(*c.array);
    ASSERT_TRUE(decoded.has_value()) << c.label << ": " << decoded.error();
    EXPECT_EQ(describe_all(*decoded), c.expected) << c.label;
  }
}

// An Int64Array object whose data says Int32: the class does not match the type.
std::shared_ptr<arrow::Array> mislabelled_int32_array() {
  // The decoder picks Int32 from the data type, and its downcast to Int32Array fails on an object
  // of another class.
  auto data = build_array<arrow::Int32Builder>(arrow::int32(), {1})->data();
  return std::make_shared<arrow::Int64Array>(data);
}

struct DecodeErrorCase {
  std::string label;
  std::shared_ptr<arrow::Array> array;
  std::string message;
};

TEST(SlotDecode, UndecodableColumnsFailWithTheirMessage) {
  // Each case expects an exact message, and the row in it is the element's index in the array. A
  // time32 must lie within one day, so 86,400 s, 86,400,000 ms and a negative value are all
  // refused. A negative decimal scale is refused only once a non-null value is read, since the
  // nulls-only and empty cases above decode.
  const DecodeErrorCase cases[] = {
      {"float16", build_array<arrow::HalfFloatBuilder>(arrow::float16(), {std::uint16_t{0}}),
       "unsupported Arrow source column type for native cursor: Float16"},
      {"binary", build_array<arrow::BinaryBuilder>(arrow::binary(), {std::string("x")}),
       "unsupported Arrow source column type for native cursor: Binary"},
      {"duration",
       build_array<arrow::DurationBuilder>(arrow::duration(arrow::TimeUnit::MILLI), {1}),
       "unsupported Arrow source column type for native cursor: Duration(Millisecond)"},
      {"time32 outside a day",
       build_array<arrow::Time32Builder>(arrow::time32(arrow::TimeUnit::SECOND), {1, 86400}),
       "failed to decode time32[s] value at row 1"},
      {"negative time32[ms]",
       build_array<arrow::Time32Builder>(arrow::time32(arrow::TimeUnit::MILLI), {-1}),
       "failed to decode time32[ms] value at row 0"},
      {"time32[ms] one day",
       build_array<arrow::Time32Builder>(arrow::time32(arrow::TimeUnit::MILLI), {0, 0, 86'400'000}),
       "failed to decode time32[ms] value at row 2"},
      {"date32 beyond the calendar",
       build_array<arrow::Date32Builder>(arrow::date32(), {std::nullopt, kMaxCivilDays + 1}),
       "failed to decode date32 value at row 1"},
      {"date32 overflowing from year one",
       build_array<arrow::Date32Builder>(arrow::date32(), {std::numeric_limits<std::int32_t>::max()}),
       "failed to decode date32 value at row 0"},
      {"date32 before the calendar",
       build_array<arrow::Date32Builder>(arrow::date32(), {std::numeric_limits<std::int32_t>::min()}),
       "failed to decode date32 value at row 0"},
      {"date64 beyond the calendar",
       build_array<arrow::Date64Builder>(arrow::date64(), {std::numeric_limits<std::int64_t>::max()}),
       "failed to decode date64 value at row 0"},
      {"negative decimal scale", decimal_array(5, -1, {std::nullopt, arrow::Decimal128(7)}),
       "unsupported Arrow source column type for native cursor: Decimal128(5, -1)"},
      {"decimal256",
       build_array<arrow::Decimal256Builder>(arrow::decimal256(40, 2), {arrow::Decimal256(1)}),
       "unsupported Arrow source column type for native cursor: Decimal256(40, 2)"},
      {"struct", testing::struct_array({1}),
       "source-backed value required for nested Arrow source column type: Struct(a: Int64)"},
      {"list", testing::list_array({{1, 2}}),
       "source-backed value required for nested Arrow source column type: List(Int64)"},
      {"class does not match type", mislabelled_int32_array(),
       "failed to downcast Arrow column to Int32Array"},
  };
  for (const DecodeErrorCase& c : cases) {
    Result<std::vector<ScalarValue>> decoded = decode_slot_values_from_array(*c.array);
    // decoded->size() in the message is evaluated only when the assertion fails, which is exactly
    // when a value is present.
    ASSERT_FALSE(decoded.has_value()) << c.label << " decoded to " << decoded->size() << " values";
    EXPECT_EQ(decoded.error(), c.message) << c.label;
  }
}

TEST(SlotDecode, NestedDictionaryValuesAreRefusedAfterTheCast) {
  // A dictionary whose values are a Struct; decoding goes through a cast to the value type, so
  // either the cast or the decode of its result refuses the nested values.
  auto indices = build_array<arrow::Int8Builder>(arrow::int8(), {0, 0});
  auto dictionary = testing::struct_array({1});
  auto array = unwrap(arrow::DictionaryArray::FromArrays(
      arrow::dictionary(arrow::int8(), dictionary->type()), indices, dictionary));
  Result<std::vector<ScalarValue>> decoded = decode_slot_values_from_array(*array);
  ASSERT_FALSE(decoded.has_value());
  // Either the cast refuses the nested values or the decode of the cast does.
  EXPECT_TRUE(decoded.error().starts_with("failed to decode dictionary Arrow source column: ") ||
              decoded.error() ==
                  "source-backed value required for nested Arrow source column type: Struct(a: Int64)")
      << decoded.error();
}

TEST(SlotDecode, ExtendAppendsAfterExistingValues) {
  std::vector<ScalarValue> values{ScalarValue::integer(7)};
  // The new elements are appended after the existing ones, and nothing already present is cleared.
  ASSERT_TRUE(extend_slot_values_from_array(values, *int64_array({8, 9})).has_value());
  EXPECT_EQ(describe_all(values),
            (std::vector<std::string>{"Integer(7)", "Integer(8)", "Integer(9)"}));
}

TEST(ArrowTypeText, NamesTypesWithTheirParameters) {
  // Parameters appear in the name: time units spelled out, a timestamp's zone as Some(...) or
  // None, and nested types with their element or field types.
  const std::pair<std::shared_ptr<arrow::DataType>, std::string> cases[] = {
      {arrow::null(), "Null"},
      {arrow::boolean(), "Boolean"},
      {arrow::uint16(), "UInt16"},
      {arrow::float16(), "Float16"},
      {arrow::float64(), "Float64"},
      {arrow::utf8(), "Utf8"},
      {arrow::large_utf8(), "LargeUtf8"},
      {arrow::utf8_view(), "Utf8View"},
      {arrow::binary(), "Binary"},
      {arrow::fixed_size_binary(16), "FixedSizeBinary(16)"},
      {arrow::duration(arrow::TimeUnit::MILLI), "Duration(Millisecond)"},
      {arrow::decimal128(10, 2), "Decimal128(10, 2)"},
      {arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"), "Timestamp(Millisecond, Some(\"UTC\"))"},
      {arrow::timestamp(arrow::TimeUnit::NANO), "Timestamp(Nanosecond, None)"},
      {arrow::time32(arrow::TimeUnit::SECOND), "Time32(Second)"},
      {arrow::time64(arrow::TimeUnit::MICRO), "Time64(Microsecond)"},
      {arrow::month_interval(), "Interval(YearMonth)"},
      {arrow::list(arrow::int64()), "List(Int64)"},
      {arrow::large_list(arrow::utf8()), "LargeList(Utf8)"},
      {arrow::fixed_size_list(arrow::int32(), 3), "FixedSizeList(Int32, 3)"},
      {arrow::list_view(arrow::int8()), "ListView(Int8)"},
      {arrow::struct_({arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8())}),
       "Struct(a: Int64, b: Utf8)"},
      {arrow::map(arrow::utf8(), arrow::int32()), "Map(Utf8, Int32)"},
      {arrow::dictionary(arrow::int32(), arrow::utf8()), "Dictionary(Int32, Utf8)"},
      {arrow::run_end_encoded(arrow::int32(), arrow::float64()), "RunEndEncoded(Int32, Float64)"},
  };
  for (const auto& [type, expected] : cases) {
    EXPECT_EQ(arrow_type_debug_text(*type), expected);
  }
}

// Two batches of 5 rows with an empty batch between them.
std::shared_ptr<NativeSourceView> two_batch_view() {
  // Rows 0 to 4 and 5 to 9; the empty middle batch is dropped, so two batches remain and the
  // second starts at global row 5.
  auto first = make_batch({"x", "s"}, {int64_array({0, 1, 2, 3, 4}), utf8_array({"a", "b", "c", "d", "e"})});
  auto empty = make_batch({"x", "s"}, {int64_array({}), utf8_array({})});
  auto second = make_batch({"x", "s"}, {int64_array({5, 6, 7, 8, 9}), utf8_array({"f", "g", "h", "i", "j"})});
  return NativeSourceView::from_record_batches_with_schema(first->schema(), {first, empty, second});
}

TEST(NativeSourceView, ConstructionDropsEmptyBatchesAndCountsRows) {
  auto view = two_batch_view();
  EXPECT_EQ(view->batches.size(), 2u);
  EXPECT_EQ(view->batch_start_rows, (std::vector<std::size_t>{0, 5}));
  EXPECT_EQ(view->total_rows, 10u);
  EXPECT_EQ(view->slot_names, (std::vector<std::string>{"x", "s"}));
  // decode_cache is indexed by batch and then by slot, with two slots per batch here.
  ASSERT_EQ(view->decode_cache.size(), 2u);
  EXPECT_EQ(view->decode_cache[1].size(), 2u);
  EXPECT_FALSE(view->decode_cache[0][0].decoded.has_value()) << "nothing is decoded at import";
}

TEST(NativeSourceView, SlotNamesComeFromTheFirstBatchWhenTheSchemaHasNoFields) {
  auto batch = make_batch({"a", "b"}, {int64_array({1}), int64_array({2})});
  // A schema with no fields makes the view take its slot names from the first batch.
  auto view = NativeSourceView::from_record_batches_with_schema(arrow::schema(arrow::FieldVector{}), {batch});
  EXPECT_EQ(view->slot_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(view->schema->num_fields(), 0) << "the stored schema stays the stream's";
  // Slot 1 of row 0 is column b.
  EXPECT_EQ(describe(*view->value_at(0, 1).value()), "Integer(2)");
}

TEST(NativeSourceView, BatchRowLocationFindsTheBatchThatHoldsTheRow) {
  auto view = two_batch_view();
  // Each case is row, batch, local row. A row at or past a batch's start row and before the next
  // batch's start belongs to that batch, so row 5 is batch 1, local row 0.
  const std::tuple<std::size_t, std::size_t, std::size_t> cases[] = {
      {0, 0, 0}, {4, 0, 4}, {5, 1, 0}, {9, 1, 4}};
  for (const auto& [row, batch, local] : cases) {
    Result<BatchRowLocation> location = view->batch_row_location(row);
    ASSERT_TRUE(location.has_value()) << location.error();
    EXPECT_EQ(location->batch, batch) << "row " << row;
    EXPECT_EQ(location->local_row, local) << "row " << row;
  }
  // Row 10 is one past the last row.
  EXPECT_EQ(view->batch_row_location(10).error(), "row index out of range: 10");
}

TEST(NativeSourceView, CellChecksAndReadsReportTheirOwnMessages) {
  auto full = make_batch({"a", "b"}, {int64_array({1}), int64_array({2})});
  auto narrow = make_batch({"a"}, {int64_array({3})});
  // The second batch has only column a, though the schema declares two.
  auto view = NativeSourceView::from_record_batches_with_schema(full->schema(), {full, narrow});

  // Cell checks look at the batch that holds the row: slot 1 exists for row 0 but not for row 1,
  // which lies in the narrow batch.
  EXPECT_TRUE(view->validate_cell_location(1, 0).has_value());
  EXPECT_EQ(view->validate_cell_location(0, 2).error(), "source slot index out of range: 2");
  EXPECT_EQ(view->validate_cell_location(2, 0).error(), "row index out of range: 2");
  EXPECT_EQ(view->validate_cell_location(1, 1).error(), "source slot index out of range: 1");
  // array_at applies the same check to the batch's own columns.
  EXPECT_EQ(view->array_at(1, 1).error(), "source slot index out of range: 1");
  EXPECT_EQ(view->array_at(1, 0).value()->length(), 1);

  // value_at checks the slot against the declared count first, then the row, then the batch's own
  // columns, and each check has its own message.
  EXPECT_EQ(view->value_at(0, 2).error(), "source slot index 2 out of range for declared slot count 2");
  EXPECT_EQ(view->value_at(2, 0).error(), "row index out of range: 2");
  EXPECT_EQ(view->value_at(1, 1).error(), "slot index out of range: 1");
  EXPECT_EQ(view->value_at(1, 1).error(), "slot index out of range: 1") << "the missing column stays missing";
  EXPECT_EQ(describe(*view->value_at(1, 0).value()), "Integer(3)");
}

TEST(NativeSourceView, ValuesAreDecodedOncePerChunkAndReturnedByReference) {
  auto view = two_batch_view();
  // value_at returns a pointer into the chunk's cached vector, so the pointer stays equal across
  // reads.
  const ScalarValue* first = view->value_at(6, 1).value();
  EXPECT_EQ(describe(*first), "Text(\"g\")");
  EXPECT_TRUE(view->decode_cache[1][1].decoded.has_value());
  EXPECT_FALSE(view->decode_cache[0][1].decoded.has_value()) << "other chunks stay undecoded";
  EXPECT_FALSE(view->decode_cache[1][0].decoded.has_value()) << "other columns stay undecoded";
  EXPECT_EQ(view->value_at(9, 0).value()->as_integer(), 9);
  EXPECT_EQ(view->value_at(6, 1).value(), first) << "a second read returns the cached value";
  // Row 7 is the next local row of the same chunk, so its value sits right after row 6's in the
  // cached vector.
  EXPECT_EQ(view->value_at(7, 1).value(), first + 1);
}

TEST(NativeSourceView, ADecodeFailurePoisonsOnlyItsChunk) {
  // 86,400 s is a full day and cannot be a time32, so the whole t chunk of this batch fails to
  // decode.
  auto bad = make_batch({"t", "x"}, {build_array<arrow::Time32Builder>(arrow::time32(arrow::TimeUnit::SECOND),
                                                                       {1, 2, 86400}),
                                     int64_array({1, 2, 3})});
  auto good = make_batch({"t", "x"}, {build_array<arrow::Time32Builder>(arrow::time32(arrow::TimeUnit::SECOND),
                                                                        {4}),
                                      int64_array({4})});
  auto view = NativeSourceView::from_record_batches_with_schema(bad->schema(), {bad, good});
  // The message names the element inside its batch, whichever row was read.
  EXPECT_EQ(view->value_at(0, 0).error(), "failed to decode time32[s] value at row 2");
  EXPECT_EQ(view->value_at(1, 0).error(), "failed to decode time32[s] value at row 2");
  // Row 3 is local row 0 of the second batch, whose chunk decodes on its own; 4 s is 4,000,000,000
  // ns.
  EXPECT_EQ(describe(*view->value_at(3, 0).value()), "Time(4000000000)");
  // Column x of the failing batch is cached apart from t and still decodes.
  EXPECT_EQ(describe(*view->value_at(0, 1).value()), "Integer(1)");
}

TEST(NativeSourceView, UnsupportedColumnFailsWithTheSameTextOnEveryRead) {
  auto batch = make_batch({"h"}, {build_array<arrow::HalfFloatBuilder>(arrow::float16(),
                                                                       {std::uint16_t{1}, std::uint16_t{2}})});
  auto view = testing::view_of({batch});
  // Float16 has no scalar variant, so every read of this column fails with this text.
  const std::string message = "unsupported Arrow source column type for native cursor: Float16";
  EXPECT_EQ(view->value_at(0, 0).error(), message);
  // The error is cached like a value, so later reads of the chunk find the same error.
  ASSERT_TRUE(view->decode_cache[0][0].decoded.has_value());
  EXPECT_EQ(view->decode_cache[0][0].decoded->error(), message) << "the cell remembers the error";
  EXPECT_EQ(view->value_at(1, 0).error(), message);
}

TEST(NativeSourceView, EmptyStreamHasNoRows) {
  auto empty = make_batch({"x"}, {int64_array({})});
  // Both batches are empty and dropped, yet the slot names still come from the stream's schema.
  ArrowArrayStream stream = export_stream(empty->schema(), {empty, empty});
  auto view = NativeSourceView::from_arrow_stream(&stream);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ((*view)->total_rows, 0u);
  EXPECT_TRUE((*view)->batches.empty());
  EXPECT_EQ((*view)->slot_names, (std::vector<std::string>{"x"}));
  // With no rows, any read is out of range.
  EXPECT_EQ((*view)->value_at(0, 0).error(), "row index out of range: 0");
}

TEST(NativeSourceView, StreamImportTakesOverAndReleasesTheStream) {
  auto first = make_batch({"x", "s"}, {int64_array({1, std::nullopt}), utf8_array({"a", "b"})});
  auto second = make_batch({"x", "s"}, {int64_array({3}), utf8_array({"c"})});
  ArrowArrayStream stream = export_stream(first->schema(), {first, second});
  auto view = NativeSourceView::from_arrow_stream(&stream);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(stream.release, nullptr) << "the caller's structure is left released";
  EXPECT_EQ((*view)->total_rows, 3u);
  // The second batch starts at global row 2, so row 2 below reads its first element.
  EXPECT_EQ((*view)->batch_start_rows, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(describe(*(*view)->value_at(1, 0).value()), "Null");
  EXPECT_EQ(describe(*(*view)->value_at(2, 1).value()), "Text(\"c\")");
}

// A producer that fails after its first batch.
struct FailingReader : arrow::RecordBatchReader {
  std::shared_ptr<arrow::RecordBatch> batch;
  int reads = 0;
  std::shared_ptr<arrow::Schema> schema() const override { return batch->schema(); }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* out) override {
    if (reads++ == 0) {
      *out = batch;
      return arrow::Status::OK();
    }
    return arrow::Status::IOError("producer went away");
  }
};

TEST(NativeSourceView, StreamFailuresNameTheFailingStep) {
  auto reader = std::make_shared<FailingReader>();
  reader->batch = make_batch({"x"}, {int64_array({1})});
  // The reader is exported to an Arrow C stream so that import reads it through the C stream
  // interface.
  ArrowArrayStream failing{};
  testing::check(arrow::ExportRecordBatchReader(reader, &failing));
  auto view = NativeSourceView::from_arrow_stream(&failing);
  ASSERT_FALSE(view.has_value());
  // The first batch is read and the second ReadNext fails; the error keeps the producer's text
  // after the step's prefix.
  EXPECT_TRUE(view.error().starts_with("failed to read next record batch: ")) << view.error();
  EXPECT_NE(view.error().find("producer went away"), std::string::npos) << view.error();

  // A zero-initialized stream has a null release, which the C stream interface uses to mark a
  // released structure, so import refuses it.
  ArrowArrayStream released{};
  auto rejected = NativeSourceView::from_arrow_stream(&released);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_TRUE(rejected.error().starts_with("failed to import Arrow C stream reader: ")) << rejected.error();

  EXPECT_EQ(NativeSourceView::from_arrow_stream(nullptr).error(),
            "failed to import Arrow C stream reader: stream pointer is null");
}

// A one-column Utf8 batch over the given offsets and characters, built
// without the builders' checks.
std::shared_ptr<arrow::RecordBatch> raw_string_batch(std::vector<std::int32_t> offsets, std::string chars) {
  // There is one element fewer than there are offsets; with no null bitmap and a null count of 0,
  // every element is a string.
  const std::int64_t length = static_cast<std::int64_t>(offsets.size()) - 1;
  auto data = arrow::ArrayData::Make(arrow::utf8(), length,
                                     {nullptr, arrow::Buffer::FromVector(std::move(offsets)),
                                      arrow::Buffer::FromString(std::move(chars))},
                                     0);
  return arrow::RecordBatch::Make(arrow::schema({arrow::field("s", arrow::utf8())}), length,
                                  {arrow::MakeArray(data)});
}

TEST(NativeSourceView, StringOffsetsOutsideTheValueBufferAreNeverRead) {
  // First and last offsets are in bounds, so the batch passes the layout
  // check at import; the second element runs backwards.
  auto batch = raw_string_batch({0, 2, 1, 3}, "abc");
  ArrowArrayStream stream = export_stream(batch->schema(), {batch});
  auto view = NativeSourceView::from_arrow_stream(&stream);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ((*view)->value_at(0, 0).error(), "failed to decode string value at row 1");

  // Offsets 0, 2, 9 over three characters end past the buffer; this batch goes straight into a
  // view rather than through a stream, so the check is left to the decoder.
  auto past_end = testing::view_of({raw_string_batch({0, 2, 9}, "abc")});
  EXPECT_EQ(past_end->value_at(0, 0).error(), "failed to decode string value at row 1");
}

TEST(NativeSourceView, StreamImportLeavesValueRangesToTheDecoder) {
  // The batch holds a date64 of -1 ms, a time32 of one full day and 12345 in a precision-3
  // decimal; import accepts all three, and only the time32 fails when read.
  auto batch = make_batch(
      {"d", "t", "n"},
      {build_array<arrow::Date64Builder>(arrow::date64(), {-1}),
       build_array<arrow::Time32Builder>(arrow::time32(arrow::TimeUnit::SECOND), {86400}),
       decimal_array(3, 0, {arrow::Decimal128(12345)})});
  ArrowArrayStream stream = export_stream(batch->schema(), {batch});
  auto view = NativeSourceView::from_arrow_stream(&stream);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(describe(*(*view)->value_at(0, 0).value()), "Date(-1)");
  EXPECT_EQ((*view)->value_at(0, 1).error(), "failed to decode time32[s] value at row 0");
  EXPECT_EQ(describe(*(*view)->value_at(0, 2).value()), "Decimal(\"12345\")") << "precision is not checked";
}

TEST(NativeSourceView, MalformedBatchFromTheStreamIsRefusedAtImport) {
  // A List(Int64) whose one list spans 5 values of a 2-value child: the
  // C interface carries no buffer sizes, so only the layout check notices.
  auto values = int64_array({1, 2});
  // Offsets 0 and 5 make the one list span five values while its child holds two.
  auto data = arrow::ArrayData::Make(arrow::list(arrow::int64()), 1,
                                     {nullptr, arrow::Buffer::FromVector(std::vector<std::int32_t>{0, 5})}, 0);
  data->child_data = {values->data()};
  auto batch = arrow::RecordBatch::Make(arrow::schema({arrow::field("l", arrow::list(arrow::int64()))}), 1,
                                        {arrow::MakeArray(data)});
  ArrowArrayStream stream = export_stream(batch->schema(), {batch});
  auto view = NativeSourceView::from_arrow_stream(&stream);
  ASSERT_FALSE(view.has_value()) << "a batch that reads past its buffers must not be kept";
  // The layout check runs while the batch is read, so its text follows the read step's prefix.
  EXPECT_NE(view.error().find("larger than values array"), std::string::npos) << view.error();
  EXPECT_TRUE(view.error().starts_with("failed to read next record batch: ")) << view.error();
}

// Run by hand in a Release build:
//   ./build/dev/varnel_core_tests --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Measure*'
TEST(NativeSourceView, DISABLED_MeasureImportAndFullDecodeOfAMillionRows) {
  // The loop makes sixteen batches: fifteen full ones of 65,536 rows and a last one of 1,000,000
  // minus 983,040, which is 16,960 rows.
  constexpr std::int64_t kRows = 1'000'000;
  constexpr std::int64_t kBatchRows = 65'536;
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (std::int64_t start = 0; start < kRows; start += kBatchRows) {
    const std::int64_t length = std::min(kBatchRows, kRows - start);
    std::vector<std::shared_ptr<arrow::Array>> columns;
    std::vector<std::string> names;
    // Eight columns alternate Int64 and Double, so the reads below use as_integer on even slots
    // and as_number on odd ones.
    for (int c = 0; c < 8; ++c) {
      names.push_back(std::string(1, 'c').append(std::to_string(c)));
      if (c % 2 == 0) {
        arrow::Int64Builder builder;
        for (std::int64_t i = 0; i < length; ++i) testing::check(builder.Append(start + i + c));
        columns.push_back(unwrap(builder.Finish()));
      } else {
        arrow::DoubleBuilder builder;
        for (std::int64_t i = 0; i < length; ++i) testing::check(builder.Append((start + i) * 0.5));
        columns.push_back(unwrap(builder.Finish()));
      }
    }
    batches.push_back(make_batch(names, columns));
  }
  ArrowArrayStream stream = export_stream(batches.front()->schema(), batches);

  // Import, first reads and second reads are timed apart: the first pass decodes every chunk into
  // the cache, and the second only reads it back.
  auto started = std::chrono::steady_clock::now();
  auto view = NativeSourceView::from_arrow_stream(&stream).value();
  auto imported = std::chrono::steady_clock::now();
  double checksum = 0;
  for (std::size_t row = 0; row < view->total_rows; ++row) {
    for (std::size_t slot = 0; slot < 8; ++slot) {
      const ScalarValue& value = *view->value_at(row, slot).value();
      // The checksum is printed, so each read adds to a visible result.
      checksum += slot % 2 == 0 ? static_cast<double>(value.as_integer()) : value.as_number();
    }
  }
  auto decoded = std::chrono::steady_clock::now();
  for (std::size_t row = 0; row < view->total_rows; ++row) {
    // These reads all hit the cache; the Null comparison only gives them a result to add.
    for (std::size_t slot = 0; slot < 8; ++slot) checksum += view->value_at(row, slot).value()->kind() == ScalarKind::Null;
  }
  auto reread = std::chrono::steady_clock::now();

  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  std::size_t cache_bytes = 0;
  // The estimate counts each cached vector's capacity times sizeof(ScalarValue); heap blocks
  // behind long texts are not included.
  for (const auto& cells : view->decode_cache) {
    for (const DecodeCell& cell : cells) cache_bytes += cell.decoded->value().capacity() * sizeof(ScalarValue);
  }
  std::printf("import %.1f ms, first read of every cell (decode) %.1f ms, second read %.1f ms, total %.1f ms\n",
              ms(started, imported), ms(imported, decoded), ms(decoded, reread), ms(started, decoded));
  // Bytes per cell divide the cache estimate by the 8,000,000 cells read.
  std::printf("decode cache %.1f MB for %lld cells: %.2f bytes per cell (checksum %g)\n",
              cache_bytes / 1e6, static_cast<long long>(kRows * 8),
              static_cast<double>(cache_bytes) / static_cast<double>(kRows * 8), checksum);

  // A short-string column: the texts fit inline, the cache holds no heap blocks.
  arrow::StringBuilder strings;
  for (std::int64_t i = 0; i < kRows; ++i) {
    // Texts name_0 to name_999 stay short, for the inline storage the comment above counts on.
    testing::check(strings.Append(std::string("name_").append(std::to_string(i % 1000))));
  }
  auto text_view = testing::view_of({make_batch({"s"}, {unwrap(strings.Finish())})});
  // The first read decodes the whole one-batch column into the cache.
  text_view->value_at(0, 0).value();
  const auto& texts = text_view->decode_cache[0][0].decoded->value();
  // Arrow's size per row adds the offsets buffer and the characters buffer, which are buffers 1
  // and 2 of a Utf8 array.
  std::printf("short-string column: %.2f bytes per cached cell (Arrow data %.2f bytes per row)\n",
              static_cast<double>(texts.capacity() * sizeof(ScalarValue)) / kRows,
              static_cast<double>(text_view->batches[0]->column(0)->data()->buffers[1]->size() +
                                  text_view->batches[0]->column(0)->data()->buffers[2]->size()) /
                  kRows);
}

}  // namespace
}  // namespace varnel
