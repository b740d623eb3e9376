// Plain output columns built as Arrow arrays by the engine itself, from the
// buffers the rows were appended into (output_column_values.h): no copy,
// and no Python object per value.
//
// A typed column becomes the array its Python values would give:
//   Number        -> float64 (already snapped)
//   Integer       -> int64, or uint64 when a value lies above the int64
//                    maximum (no negative value can then be in the column)
//   Text          -> utf8
//   Bool          -> bool
//   Date          -> date32
//   RawTimestamp  -> timestamp(unit, zone) of the raw counts
//   RawTime       -> time64(unit) of the raw counts
// except where the per-value conversion has something to say that the
// buffers cannot: text that is not well-formed UTF-8 (decoded with U+FFFD in
// place of bad bytes) or more than one utf8 array holds (built as chunks),
// and dates outside Python's calendar (refused with Python's message). Those
// columns, and the columns that are not typed, go through the per-value
// conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "output/source_backed_column.h"
#include "util/result.h"

namespace arrow {
class Array;
class DataType;
}  // namespace arrow

namespace varnel {

class OutputColumnValues;

// The most text bytes one utf8 array takes: pyarrow splits a longer list of
// texts into chunks, so such a column stays with the per-value conversion.
inline constexpr std::int64_t kMaxNativeTextBytes = 2147483646;

// Whether build_typed_column_array can build the column: it is typed, and
// none of the exceptions above applies. A text column qualifies only while
// its texts hold at most max_text_bytes together.
bool typed_column_builds_natively(const OutputColumnValues& values,
                                  std::int64_t max_text_bytes = kMaxNativeTextBytes);

// How an Integer column's words are typed: as its values say (int64, or
// uint64 with a value above the int64 maximum), or as uint64 (only for a
// column without negative values).
enum class IntegerArrayType : std::uint8_t { AsValuesSay, UInt64 };

// The array of a column that typed_column_builds_natively accepts, sharing
// the column's buffers. column names the output column in messages.
Result<std::shared_ptr<arrow::Array>> build_typed_column_array(
    std::string_view column, const OutputColumnValues& values,
    IntegerArrayType integers = IntegerArrayType::AsValuesSay);

// Whether an Integer column's words may be read as uint64: it holds no
// negative value.
bool integer_column_fits_uint64(const OutputColumnValues& values);

// The array and field (named column, nullable) of a typed column whose
// type is left to inference; nothing when the column does not build
// natively.
Result<std::optional<NativeOutputColumn>> build_native_scalar_column(std::string_view column,
                                                                     const OutputColumnValues& values);

// An all-null array of that many rows and type null: what pyarrow infers for
// a list of None.
std::shared_ptr<arrow::Array> inferred_null_array(std::int64_t length);

}  // namespace varnel
