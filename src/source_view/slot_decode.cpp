/*
 * Turns one Arrow column chunk into a vector of ScalarValues, one per element, by dispatching on
 * the array's type id in extend_values to a small set of append helpers. Each helper downcasts the
 * array, walks its elements in order, and appends either Null for an invalid element or the
 * converted value. Range-checked types (dates, 32-bit times) and text fail with a message that
 * names the row. decode_slot_values_from_array is the entry point that can slice a long chunk and
 * ask the interrupt poll between slices, passing each slice's start as the row base so messages
 * stay chunk-relative. Dictionary chunks are cast to their value type with Arrow compute and then
 * decoded by the same dispatch.
 */
#include "source_view/slot_decode.h"

#include <arrow/array.h>
#include <arrow/compute/cast.h>
#include <arrow/compute/initialize.h>
#include <arrow/type.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "source_view/arrow_type_text.h"
#include "values/calendar.h"

namespace varnel {

namespace {

// Days from 0001-01-01 to 1970-01-01: a day count is only accepted when its
// distance from year 1 still fits a signed 32-bit count of days.
constexpr std::int64_t kDaysFromYearOneToEpoch = 719163;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kMillisPerDay = 86'400'000;
// These convert Arrow's second- and millisecond-based dates and times into the day counts and
// nanosecond counts the value types hold.
constexpr std::int64_t kNanosPerMilli = 1'000'000;
// Rows decoded between two asks of the interrupt poll.
constexpr std::int64_t kDecodeBlockRows = 1 << 16;

// Rounds toward negative infinity, where C++ division truncates toward zero: floor_div(-1, 1000)
// gives -1, not 0, so a moment just before the epoch lands on the previous day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t quotient = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --quotient;
  return quotient;
}

std::optional<ScalarValue> date_from_days(std::int64_t days) {
  const std::int64_t from_year_one = days + kDaysFromYearOneToEpoch;
  // The civil conversion is tried only after the year-one distance fits 32 bits. A day count
  // outside that range, or one civil_date_from_days rejects, yields nothing and so becomes a
  // decode error in append_checked_values.
  if (from_year_one < INT32_MIN || from_year_one > INT32_MAX) return std::nullopt;
  std::optional<CivilDate> date = civil_date_from_days(days);
  if (!date) return std::nullopt;
  return ScalarValue::date(*date);
}

template <class ArrayT>
Result<const ArrayT*> downcast_array(const arrow::Array& array, std::string_view class_name) {
  // dynamic_cast guards against a type id that does not match the concrete array class; the class
  // name only feeds the failure message.
  const auto* typed = dynamic_cast<const ArrayT*>(&array);
  if (typed == nullptr) return fail("failed to downcast Arrow column to " + std::string(class_name));
  return typed;
}

// make: (element value) -> ScalarValue.
template <class ArrayT, class Make>
Status append_values(std::vector<ScalarValue>& out, const arrow::Array& array,
                     std::string_view class_name, Make make) {
  VARNEL_TRY(const ArrayT* typed, downcast_array<ArrayT>(array, class_name));
  const std::int64_t length = typed->length();
  // A chunk with no nulls skips the per-element validity test. Otherwise a null element becomes
  // the default ScalarValue, the same value the NA case appends.
  if (typed->null_count() == 0) {
    for (std::int64_t i = 0; i < length; ++i) out.push_back(make(typed->Value(i)));
  } else {
    for (std::int64_t i = 0; i < length; ++i) {
      out.push_back(typed->IsNull(i) ? ScalarValue() : make(typed->Value(i)));
    }
  }
  return ok();
}

// make: (element value) -> optional ScalarValue, nothing for a value outside
// the type's range; the message names the batch-local element index.
template <class ArrayT, class Make>
Status append_checked_values(std::vector<ScalarValue>& out, const arrow::Array& array, std::int64_t row_base,
                             std::string_view class_name, std::string_view label, Make make) {
  VARNEL_TRY(const ArrayT* typed, downcast_array<ArrayT>(array, class_name));
  const std::int64_t length = typed->length();
  // Unlike append_values, every element is tested for null, and the first value make rejects stops
  // the whole chunk. The values already appended stay in out for the caller to discard.
  for (std::int64_t i = 0; i < length; ++i) {
    if (typed->IsNull(i)) {
      out.emplace_back();
      continue;
    }
    std::optional<ScalarValue> value = make(typed->Value(i));
    if (!value) {
      return fail("failed to decode " + std::string(label) + " value at row " + std::to_string(row_base + i));
    }
    out.push_back(std::move(*value));
  }
  return ok();
}

// The offsets of a string array are read element by element, and a batch
// that passed the layout check still only has its first and last offsets
// checked: an element whose offsets run backwards or past the value buffer
// fails instead of being read.
template <class ArrayT>
Status append_texts(std::vector<ScalarValue>& out, const arrow::Array& array, std::int64_t row_base,
                    std::string_view class_name, std::string_view label) {
  VARNEL_TRY(const ArrayT* typed, downcast_array<ArrayT>(array, class_name));
  const auto* offsets = typed->raw_value_offsets();
  const char* data = reinterpret_cast<const char*>(typed->raw_data());
  // A chunk with no value buffer gets a size of 0, so any non-empty element then fails the bounds
  // check below.
  const std::int64_t data_size = typed->value_data() != nullptr ? typed->value_data()->size() : 0;
  const std::int64_t length = typed->length();
  for (std::int64_t i = 0; i < length; ++i) {
    if (typed->IsNull(i)) {
      out.emplace_back();
      continue;
    }
    // Each element reads its own pair of offsets, so 32-bit and 64-bit offset arrays share this
    // code; the check below keeps the string_view inside the value buffer.
    const std::int64_t start = offsets[i];
    const std::int64_t end = offsets[i + 1];
    if (start < 0 || end < start || end > data_size) {
      return fail("failed to decode " + std::string(label) + " value at row " + std::to_string(row_base + i));
    }
    out.push_back(ScalarValue::text(
        std::string_view(data + start, static_cast<std::size_t>(end - start))));
  }
  return ok();
}

Status append_timestamps(std::vector<ScalarValue>& out, const arrow::Array& array) {
  // The static_cast relies on extend_values having dispatched on the TIMESTAMP id. The unit only
  // picks the TimeUnit and the class name for the downcast message.
  const auto& type = static_cast<const arrow::TimestampType&>(*array.type());
  TimeUnit unit = TimeUnit::Second;
  std::string_view class_name;
  switch (type.unit()) {
    case arrow::TimeUnit::SECOND:
      unit = TimeUnit::Second;
      class_name = "TimestampSecondArray";
      break;
    case arrow::TimeUnit::MILLI:
      unit = TimeUnit::Millisecond;
      class_name = "TimestampMillisecondArray";
      break;
    case arrow::TimeUnit::MICRO:
      unit = TimeUnit::Microsecond;
      class_name = "TimestampMicrosecondArray";
      break;
    case arrow::TimeUnit::NANO:
      unit = TimeUnit::Nanosecond;
      class_name = "TimestampNanosecondArray";
      break;
  }
  std::optional<std::string_view> zone;
  // An empty timezone string is passed on as no zone at all rather than as an empty zone.
  if (!type.timezone().empty()) zone = type.timezone();
  // Every element shares the prototype's zone text.
  const ScalarValue prototype = ScalarValue::raw_timestamp(0, unit, zone);
  return append_values<arrow::TimestampArray>(
      out, array, class_name,
      [&](std::int64_t value) { return ScalarValue::raw_timestamp_like(value, prototype); });
}

std::string unsigned_digits(unsigned __int128 magnitude) {
  // Zero is handled apart because the loop below would emit no digit for it. Digits are written
  // backwards from the end of the buffer; 40 chars hold the 39 digits of the largest unsigned
  // 128-bit value.
  if (magnitude == 0) return "0";
  char buffer[40];
  std::size_t position = sizeof buffer;
  while (magnitude != 0) {
    buffer[--position] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  }
  return std::string(buffer + position, sizeof buffer - position);
}

// Requires scale >= 0.
std::string decimal128_text(__int128 value, std::int32_t scale) {
  const bool negative = value < 0;
  // Negating in the unsigned type wraps, so even the most negative 128-bit value yields its
  // correct magnitude.
  const unsigned __int128 magnitude =
      negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string digits = unsigned_digits(magnitude);
  std::string text;
  const auto scale_size = static_cast<std::size_t>(scale);
  // Worked cases: -12345 with scale 2 gives digits "12345" and then "-123.45". 5 with scale 3 has
  // fewer digits than the scale, so it is left-padded to "0.005". 42 with scale 0 stays "42".
  if (scale == 0) {
    text = std::move(digits);
  } else if (digits.size() > scale_size) {
    text = digits.substr(0, digits.size() - scale_size) + "." +
           digits.substr(digits.size() - scale_size);
  } else {
    text = "0." + std::string(scale_size - digits.size(), '0') + digits;
  }
  return negative ? "-" + text : text;
}

Status append_decimals(std::vector<ScalarValue>& out, const arrow::Array& array) {
  const auto& type = static_cast<const arrow::Decimal128Type&>(*array.type());
  VARNEL_TRY(const auto* typed, downcast_array<arrow::Decimal128Array>(array, "Decimal128Array"));
  const std::int64_t length = typed->length();
  for (std::int64_t i = 0; i < length; ++i) {
    if (typed->IsNull(i)) {
      out.emplace_back();
      continue;
    }
    // A negative scale cannot be written as digits with a decimal point; it
    // only matters once a value has to be written.
    if (type.scale() < 0) {
      return fail("unsupported Arrow source column type for native cursor: Decimal128(" +
                  std::to_string(type.precision()) + ", " + std::to_string(type.scale()) + ")");
    }
    __int128 value;
    // The element's 16 bytes are copied into a native __int128 and read in host byte order.
    std::memcpy(&value, typed->GetValue(i), sizeof value);
    out.push_back(ScalarValue::decimal(decimal128_text(value, type.scale())));
  }
  return ok();
}

Status ensure_compute_initialized() {
  // The function-local static runs Arrow's compute initialization once per process and keeps its
  // status. A failure therefore repeats on every later call without a retry.
  static const arrow::Status status = arrow::compute::Initialize();
  if (!status.ok()) return fail(status.ToString());
  return ok();
}

// Declared ahead because the dictionary path recurses into the type dispatch, which is defined
// further down.
Status extend_values(std::vector<ScalarValue>& out, const arrow::Array& array, std::int64_t row_base);

Status append_dictionary_values(std::vector<ScalarValue>& out, const arrow::Array& array, std::int64_t row_base) {
  const auto& type = static_cast<const arrow::DictionaryType&>(*array.type());
  VARNEL_CHECK_CONTEXT(ensure_compute_initialized(),
                       "failed to decode dictionary Arrow source column: ");
  // Casting a dictionary array to its value type expands the indices into a plain array of that
  // type. That array is then decoded by the normal dispatch with the same row base, and a value
  // type with no decode rule fails there as unsupported.
  arrow::Result<std::shared_ptr<arrow::Array>> cast =
      arrow::compute::Cast(array, type.value_type());
  if (!cast.ok()) {
    return fail("failed to decode dictionary Arrow source column: " + cast.status().ToString());
  }
  return extend_values(out, **cast, row_base);
}

Status unsupported(const arrow::Array& array) {
  return fail("unsupported Arrow source column type for native cursor: " +
              arrow_type_debug_text(*array.type()));
}

}  // namespace

// Lists exactly the ids that extend_values refuses as nested, so a column of these types travels
// as a reference instead of being decoded.
bool is_source_backed_nested_type(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::LIST:
    case arrow::Type::FIXED_SIZE_LIST:
    case arrow::Type::LARGE_LIST:
    case arrow::Type::STRUCT:
      return true;
    default:
      return false;
  }
}

Result<std::vector<ScalarValue>> decode_slot_values_from_array(const arrow::Array& array, InterruptCheck poll) {
  std::vector<ScalarValue> values;
  const std::int64_t length = array.length();
  values.reserve(static_cast<std::size_t>(length));
  // Without a poll, or for a chunk of at most kDecodeBlockRows rows, one pass decodes everything
  // and the poll is never asked.
  if (poll == nullptr || length <= kDecodeBlockRows) {
    VARNEL_CHECK(extend_values(values, array, 0));
    return values;
  }
  // A chunk of millions of rows is decoded in slices, so that an interrupt
  // is noticed between them; each slice's messages count rows from the
  // chunk's start.
  for (std::int64_t start = 0; start < length; start += kDecodeBlockRows) {
    // Example: 150000 rows decode as slices starting at 0, 65536 and 131072, the last of 18928
    // rows. The poll is asked only before the second and third slices, and an interrupt drops the
    // values decoded so far.
    if (start > 0 && interrupt_requested(poll)) return fail(kInterruptedMessage);
    const std::shared_ptr<arrow::Array> slice = array.Slice(start, std::min(kDecodeBlockRows, length - start));
    VARNEL_CHECK(extend_values(values, *slice, start));
  }
  return values;
}

// Row base 0 means messages count from this array's first element, even when out already holds
// earlier values.
Status extend_slot_values_from_array(std::vector<ScalarValue>& out, const arrow::Array& array) {
  return extend_values(out, array, 0);
}

namespace {

Status extend_values(std::vector<ScalarValue>& out, const arrow::Array& array, std::int64_t row_base) {
  switch (array.type_id()) {
    case arrow::Type::NA:
      // A null-typed array has no buffers to read; resizing appends default values, one per
      // element, which are Null.
      out.resize(out.size() + static_cast<std::size_t>(array.length()));
      return ok();
    case arrow::Type::BOOL:
      return append_values<arrow::BooleanArray>(out, array, "BooleanArray",
                                                [](bool v) { return ScalarValue::boolean(v); });
    case arrow::Type::INT8:
      return append_values<arrow::Int8Array>(out, array, "Int8Array",
                                             [](std::int8_t v) { return ScalarValue::integer(v); });
    case arrow::Type::INT16:
      return append_values<arrow::Int16Array>(
          out, array, "Int16Array", [](std::int16_t v) { return ScalarValue::integer(v); });
    case arrow::Type::INT32:
      return append_values<arrow::Int32Array>(
          out, array, "Int32Array", [](std::int32_t v) { return ScalarValue::integer(v); });
    case arrow::Type::INT64:
      return append_values<arrow::Int64Array>(
          out, array, "Int64Array", [](std::int64_t v) { return ScalarValue::integer(v); });
    case arrow::Type::UINT8:
      return append_values<arrow::UInt8Array>(
          out, array, "UInt8Array", [](std::uint8_t v) { return ScalarValue::unsigned_integer(v); });
    case arrow::Type::UINT16:
      return append_values<arrow::UInt16Array>(out, array, "UInt16Array", [](std::uint16_t v) {
        return ScalarValue::unsigned_integer(v);
      });
    case arrow::Type::UINT32:
      return append_values<arrow::UInt32Array>(out, array, "UInt32Array", [](std::uint32_t v) {
        return ScalarValue::unsigned_integer(v);
      });
    case arrow::Type::UINT64:
      return append_values<arrow::UInt64Array>(out, array, "UInt64Array", [](std::uint64_t v) {
        return ScalarValue::unsigned_integer(v);
      });
    case arrow::Type::FLOAT:
      // Single-precision values are widened to double, which is exact.
      return append_values<arrow::FloatArray>(out, array, "Float32Array", [](float v) {
        return ScalarValue::number(static_cast<double>(v));
      });
    case arrow::Type::DOUBLE:
      return append_values<arrow::DoubleArray>(out, array, "Float64Array",
                                               [](double v) { return ScalarValue::number(v); });
    case arrow::Type::TIMESTAMP:
      return append_timestamps(out, array);
    case arrow::Type::DATE32:
      // Date32 values are days since the epoch and go straight to the range check.
      return append_checked_values<arrow::Date32Array>(
          out, array, row_base, "Date32Array", "date32", [](std::int32_t days) { return date_from_days(days); });
    case arrow::Type::DATE64:
      return append_checked_values<arrow::Date64Array>(
          out, array, row_base, "Date64Array", "date64", [](std::int64_t millis) {
            // Milliseconds are floored to seconds and then to days, so negative moments round
            // down: -1 ms gives second -1 and day -1, the day before the epoch.
            return date_from_days(floor_div(floor_div(millis, 1000), kSecondsPerDay));
          });
    case arrow::Type::TIME32:
      switch (static_cast<const arrow::Time32Type&>(*array.type()).unit()) {
        case arrow::TimeUnit::SECOND:
          return append_checked_values<arrow::Time32Array>(
              out, array, row_base, "Time32SecondArray", "time32[s]",
              [](std::int32_t seconds) -> std::optional<ScalarValue> {
                // Times outside [0, 86400) seconds fail the chunk; valid ones are scaled to
                // nanoseconds for TimeOfDay.
                if (seconds < 0 || seconds >= kSecondsPerDay) return std::nullopt;
                return ScalarValue::time(TimeOfDay{seconds * kNanosPerSecond});
              });
        case arrow::TimeUnit::MILLI:
          return append_checked_values<arrow::Time32Array>(
              out, array, row_base, "Time32MillisecondArray", "time32[ms]",
              [](std::int32_t millis) -> std::optional<ScalarValue> {
                if (millis < 0 || millis >= kMillisPerDay) return std::nullopt;
                // The int32 is promoted by the 64-bit constant, and 86399999 ms times 1000000 fits
                // easily in int64.
                return ScalarValue::time(TimeOfDay{millis * kNanosPerMilli});
              });
        default:
          return unsupported(array);
      }
    case arrow::Type::TIME64:
      switch (static_cast<const arrow::Time64Type&>(*array.type()).unit()) {
        case arrow::TimeUnit::MICRO:
          // Time64 values are passed on raw with their unit, and are not range-checked here as the
          // Time32 units are.
          return append_values<arrow::Time64Array>(
              out, array, "Time64MicrosecondArray",
              [](std::int64_t v) { return ScalarValue::raw_time(v, TimeUnit::Microsecond); });
        case arrow::TimeUnit::NANO:
          return append_values<arrow::Time64Array>(
              out, array, "Time64NanosecondArray",
              [](std::int64_t v) { return ScalarValue::raw_time(v, TimeUnit::Nanosecond); });
        default:
          return unsupported(array);
      }
    case arrow::Type::STRING:
      return append_texts<arrow::StringArray>(out, array, row_base, "StringArray", "string");
    case arrow::Type::LARGE_STRING:
      return append_texts<arrow::LargeStringArray>(out, array, row_base, "LargeStringArray", "large_string");
    case arrow::Type::DECIMAL128:
      return append_decimals(out, array);
    case arrow::Type::DICTIONARY:
      return append_dictionary_values(out, array, row_base);
    case arrow::Type::LIST:
    case arrow::Type::FIXED_SIZE_LIST:
    case arrow::Type::LARGE_LIST:
    case arrow::Type::STRUCT:
      // Reached only when values of a nested chunk are asked for; these four ids match
      // is_source_backed_nested_type.
      return fail("source-backed value required for nested Arrow source column type: " +
                  arrow_type_debug_text(*array.type()));
    default:
      return unsupported(array);
  }
}

}  // namespace

}  // namespace varnel
