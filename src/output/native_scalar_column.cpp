#include "output/native_scalar_column.h"

#include <arrow/array/array_base.h>
#include <arrow/array/array_primitive.h>
#include <arrow/array/data.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/type.h>
#include <arrow/util/utf8.h>

#include <string>
#include <utility>

#include "output/output_column_values.h"
#include "output/temporal_output_type.h"
#include "util/text.h"
#include "values/calendar.h"

namespace varnel {

namespace {

// The dates datetime.date can hold; the others make the per-value
// conversion fail with Python's own message.
constexpr std::int64_t kFirstPythonDate = days_from_civil(1, 1, 1);
constexpr std::int64_t kLastPythonDate = days_from_civil(9999, 12, 31);

std::int32_t offset_at(const OutputBuffer& offsets, std::size_t row) {
  std::int32_t offset;
  std::memcpy(&offset, offsets.data() + row * sizeof offset, sizeof offset);
  return offset;
}

// Each text on its own must be well-formed: the per-value conversion decodes
// texts one by one, putting U+FFFD in place of malformed bytes. The bytes
// are checked as a whole, and then every text must begin a character: a
// whole that is well-formed splits into characters one way only, so texts
// that all begin one are each whole characters.
bool texts_are_well_formed_utf8(const OutputColumnValues& values) {
  static const bool initialized = [] {
    arrow::util::InitializeUTF8();
    return true;
  }();
  (void)initialized;
  const OutputTypedBuffers buffers = values.typed_buffers();
  const std::uint8_t* bytes = buffers.text_bytes->data();
  const std::size_t total = buffers.text_bytes->size();
  if (total == 0) return true;
  if (!arrow::util::ValidateUTF8(bytes, static_cast<std::int64_t>(total))) return false;
  for (std::size_t row = 0; row < values.size(); ++row) {
    const auto begin = static_cast<std::size_t>(offset_at(*buffers.values, row));
    if (begin < total && (bytes[begin] & 0xC0) == 0x80) return false;
  }
  return true;
}

std::shared_ptr<arrow::DataType> raw_temporal_arrow_type(const OutputColumnValues& values) {
  const ScalarValue& prototype = values.raw_prototype();
  const arrow::TimeUnit::type unit = [&] {
    switch (prototype.raw_unit()) {
      case TimeUnit::Second: return arrow::TimeUnit::SECOND;
      case TimeUnit::Millisecond: return arrow::TimeUnit::MILLI;
      case TimeUnit::Microsecond: return arrow::TimeUnit::MICRO;
      case TimeUnit::Nanosecond: return arrow::TimeUnit::NANO;
    }
    return arrow::TimeUnit::SECOND;
  }();
  if (values.form() == OutputColumnForm::RawTime) return arrow::time64(unit);
  const std::optional<std::string_view> zone = prototype.raw_timezone();
  return arrow::timestamp(unit, zone ? std::string(*zone) : std::string());
}

}  // namespace

bool typed_column_builds_natively(const OutputColumnValues& values, std::int64_t max_text_bytes) {
  switch (values.form()) {
    case OutputColumnForm::Number:
    case OutputColumnForm::Integer:
    case OutputColumnForm::Bool:
    case OutputColumnForm::RawTimestamp:
    case OutputColumnForm::RawTime:
      return true;
    case OutputColumnForm::Text: {
      const auto bytes = static_cast<std::int64_t>(values.typed_buffers().text_bytes->size());
      return bytes <= std::min(max_text_bytes, kMaxNativeTextBytes) && texts_are_well_formed_utf8(values);
    }
    case OutputColumnForm::Date: {
      const auto range = values.date_range();
      return !range || (range->first >= kFirstPythonDate && range->second <= kLastPythonDate);
    }
    default:
      return false;
  }
}

bool integer_column_fits_uint64(const OutputColumnValues& values) {
  return values.form() == OutputColumnForm::Integer && !values.integers_negative();
}

Result<std::shared_ptr<arrow::Array>> build_typed_column_array(std::string_view column,
                                                               const OutputColumnValues& values,
                                                               IntegerArrayType integers) {
  std::shared_ptr<arrow::DataType> type;
  switch (values.form()) {
    case OutputColumnForm::Number: type = arrow::float64(); break;
    case OutputColumnForm::Integer:
      if (integers == IntegerArrayType::UInt64 && values.integers_negative()) {
        return fail("failed to build Arrow array for " + single_quoted(column) +
                    ": negative integers cannot be read as uint64");
      }
      type = integers == IntegerArrayType::UInt64 || values.integers_above_int64() ? arrow::uint64() : arrow::int64();
      break;
    case OutputColumnForm::Text: type = arrow::utf8(); break;
    case OutputColumnForm::Bool: type = arrow::boolean(); break;
    case OutputColumnForm::Date: type = arrow::date32(); break;
    case OutputColumnForm::RawTimestamp:
    case OutputColumnForm::RawTime: type = raw_temporal_arrow_type(values); break;
    default:
      return fail("failed to build Arrow array for " + single_quoted(column) + ": the column holds no typed values");
  }
  const OutputTypedBuffers buffers = values.typed_buffers();
  const auto length = static_cast<std::int64_t>(values.size());
  const auto nulls = static_cast<std::int64_t>(values.size() - values.non_null_count());
  // An array without nulls carries no validity bitmap.
  std::shared_ptr<arrow::Buffer> validity = nulls > 0 ? buffers.validity->shared_bytes() : nullptr;
  std::vector<std::shared_ptr<arrow::Buffer>> parts{std::move(validity), buffers.values->shared_bytes()};
  if (buffers.text_bytes != nullptr) {
    std::shared_ptr<arrow::Buffer> bytes = buffers.text_bytes->shared_bytes();
    parts.push_back(bytes != nullptr ? std::move(bytes) : std::make_shared<arrow::Buffer>(nullptr, 0));
  }
  if (parts[1] == nullptr) parts[1] = std::make_shared<arrow::Buffer>(nullptr, 0);
  return arrow::MakeArray(arrow::ArrayData::Make(std::move(type), length, std::move(parts), nulls));
}

Result<std::optional<NativeOutputColumn>> build_native_scalar_column(std::string_view column,
                                                                     const OutputColumnValues& values) {
  if (!typed_column_builds_natively(values)) return std::optional<NativeOutputColumn>();
  VARNEL_TRY(std::shared_ptr<arrow::Array> array, build_typed_column_array(column, values));
  NativeOutputColumn native;
  native.field = arrow::field(std::string(column), array->type());
  native.array = std::move(array);
  return std::optional<NativeOutputColumn>(std::move(native));
}

std::shared_ptr<arrow::Array> inferred_null_array(std::int64_t length) {
  return std::make_shared<arrow::NullArray>(length);
}

}  // namespace varnel
