#include "output/native_scalar_column.h"

#include <arrow/array/array_base.h>
#include <arrow/array/data.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/utf8.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "output/output_column_values.h"
#include "output/temporal_output_type.h"
#include "util/text.h"
#include "values/calendar.h"
#include "values/scalar_value.h"

namespace varnel {

namespace {

// The dates datetime.date can hold; the others make the per-value
// conversion fail with Python's own message.
constexpr std::int64_t kFirstPythonDate = days_from_civil(1, 1, 1);
constexpr std::int64_t kLastPythonDate = days_from_civil(9999, 12, 31);


// The per-value conversion decodes text leniently, putting U+FFFD in place
// of malformed bytes; only well-formed text can be copied as it is.
bool is_well_formed_utf8(std::string_view text) {
  static const bool initialized = [] {
    arrow::util::InitializeUTF8();
    return true;
  }();
  (void)initialized;
  return arrow::util::ValidateUTF8(text);
}

std::optional<NativeScalarKind> native_kind_of(const ScalarValue& value) {
  switch (value.kind()) {
    case ScalarKind::Number:
      return NativeScalarKind::Number;
    case ScalarKind::Integer:
      return NativeScalarKind::Integer;
    case ScalarKind::Unsigned:
      if (value.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return NativeScalarKind::Integer;
    case ScalarKind::Text:
      return NativeScalarKind::Text;
    case ScalarKind::Bool:
      return NativeScalarKind::Bool;
    case ScalarKind::Date: {
      const std::int64_t days = value.as_date().days;
      if (days < kFirstPythonDate || days > kLastPythonDate) return std::nullopt;
      return NativeScalarKind::Date;
    }
    default:
      return std::nullopt;
  }
}

// Calls visit with the value of every row, in order, while it returns true.
// False when visit stopped early or a row holds a cell reference.
template <class Visit>
bool for_each_scalar(const OutputColumnValues& values, Visit&& visit) {
  if (!values.has_cell_table()) {
    for (const ScalarValue& value : values.plain_values()) {
      if (!visit(value)) return false;
    }
    return true;
  }
  for (std::size_t row = 0; row < values.size(); ++row) {
    const OutputValue value = values.at(row);
    if (value.is_cell() || !visit(*value.scalar)) return false;
  }
  return true;
}

Result<std::shared_ptr<arrow::Buffer>> allocate_buffer(std::int64_t bytes) {
  arrow::Result<std::unique_ptr<arrow::Buffer>> buffer = arrow::AllocateBuffer(bytes);
  if (!buffer.ok()) return fail(buffer.status().ToString());
  return std::shared_ptr<arrow::Buffer>(std::move(*buffer));
}

// Zeroed, so that rows never set and the bits past the last row read 0.
Result<std::shared_ptr<arrow::Buffer>> allocate_bitmap(std::int64_t length) {
  VARNEL_TRY(std::shared_ptr<arrow::Buffer> bitmap, allocate_buffer(arrow::bit_util::BytesForBits(length)));
  std::memset(bitmap->mutable_data(), 0, static_cast<std::size_t>(bitmap->size()));
  return bitmap;
}

// The values must still be those the layout was made from: a value of
// another kind (or text beyond the counted bytes) stops the build instead
// of being read as something it is not.
std::unexpected<std::string> layout_mismatch() {
  return fail("the column's values changed after they were classified");
}

// Nothing when the column has no nulls: an array without a validity bitmap.
Result<std::shared_ptr<arrow::Buffer>> validity_for(const NativeScalarLayout& layout, std::int64_t length) {
  if (layout.null_count == 0) return std::shared_ptr<arrow::Buffer>();
  return allocate_bitmap(length);
}

// value_of: (value) -> the element stored for it.
template <class T, class ValueOf>
Result<std::shared_ptr<arrow::ArrayData>> fixed_width_data(std::shared_ptr<arrow::DataType> type,
                                                           const NativeScalarLayout& layout,
                                                           const OutputColumnValues& values, ValueOf value_of) {
  const auto length = static_cast<std::int64_t>(values.size());
  VARNEL_TRY(std::shared_ptr<arrow::Buffer> validity, validity_for(layout, length));
  VARNEL_TRY(std::shared_ptr<arrow::Buffer> data,
             allocate_buffer(length * static_cast<std::int64_t>(sizeof(T))));
  std::uint8_t* valid_bits = validity != nullptr ? validity->mutable_data() : nullptr;
  T* out = reinterpret_cast<T*>(data->mutable_data());
  std::int64_t row = 0;
  std::int64_t nulls = 0;
  const bool complete = for_each_scalar(values, [&](const ScalarValue& value) {
    if (value.is_null()) {
      if (valid_bits == nullptr) return false;
      out[row++] = T{};
      ++nulls;
      return true;
    }
    if (native_kind_of(value) != layout.kind) return false;
    if (valid_bits != nullptr) arrow::bit_util::SetBit(valid_bits, row);
    out[row++] = value_of(value);
    return true;
  });
  if (!complete || nulls != layout.null_count) return layout_mismatch();
  return arrow::ArrayData::Make(std::move(type), length, {std::move(validity), std::move(data)}, nulls);
}

Result<std::shared_ptr<arrow::ArrayData>> bool_data(const NativeScalarLayout& layout,
                                                    const OutputColumnValues& values) {
  const auto length = static_cast<std::int64_t>(values.size());
  VARNEL_TRY(std::shared_ptr<arrow::Buffer> validity, validity_for(layout, length));
  VARNEL_TRY(std::shared_ptr<arrow::Buffer> data, allocate_bitmap(length));
  std::uint8_t* valid_bits = validity != nullptr ? validity->mutable_data() : nullptr;
  std::uint8_t* bits = data->mutable_data();
  std::int64_t row = 0;
  std::int64_t nulls = 0;
  const bool complete = for_each_scalar(values, [&](const ScalarValue& value) {
    if (value.is_null()) {
      if (valid_bits == nullptr) return false;
      ++row;
      ++nulls;
      return true;
    }
    if (!value.is(ScalarKind::Bool)) return false;
    if (valid_bits != nullptr) arrow::bit_util::SetBit(valid_bits, row);
    if (value.as_bool()) arrow::bit_util::SetBit(bits, row);
    ++row;
    return true;
  });
  if (!complete || nulls != layout.null_count) return layout_mismatch();
  return arrow::ArrayData::Make(arrow::boolean(), length, {std::move(validity), std::move(data)}, nulls);
}

Result<std::shared_ptr<arrow::ArrayData>> text_data(const NativeScalarLayout& layout,
                                                    const OutputColumnValues& values) {
  if (layout.text_bytes < 0 || layout.text_bytes > kMaxNativeTextBytes) return layout_mismatch();
  const auto length = static_cast<std::int64_t>(values.size());
  VARNEL_TRY(std::shared_ptr<arrow::Buffer> validity, validity_for(layout, length));
  VARNEL_TRY(std::shared_ptr<arrow::Buffer> offsets,
             allocate_buffer((length + 1) * static_cast<std::int64_t>(sizeof(std::int32_t))));
  VARNEL_TRY(std::shared_ptr<arrow::Buffer> data, allocate_buffer(layout.text_bytes));
  std::uint8_t* valid_bits = validity != nullptr ? validity->mutable_data() : nullptr;
  auto* ends = reinterpret_cast<std::int32_t*>(offsets->mutable_data());
  char* bytes = reinterpret_cast<char*>(data->mutable_data());
  std::int64_t written = 0;
  std::int64_t row = 0;
  std::int64_t nulls = 0;
  ends[0] = 0;
  const bool complete = for_each_scalar(values, [&](const ScalarValue& value) {
    if (value.is_null()) {
      if (valid_bits == nullptr) return false;
      ++nulls;
    } else {
      if (!value.is(ScalarKind::Text)) return false;
      const std::string_view text = value.text();
      if (static_cast<std::int64_t>(text.size()) > layout.text_bytes - written) return false;
      if (!text.empty()) std::memcpy(bytes + written, text.data(), text.size());
      written += static_cast<std::int64_t>(text.size());
      if (valid_bits != nullptr) arrow::bit_util::SetBit(valid_bits, row);
    }
    ends[++row] = static_cast<std::int32_t>(written);
    return true;
  });
  if (!complete || nulls != layout.null_count || written != layout.text_bytes) return layout_mismatch();
  return arrow::ArrayData::Make(arrow::utf8(), length,
                                {std::move(validity), std::move(offsets), std::move(data)}, nulls);
}

Result<std::shared_ptr<arrow::ArrayData>> native_scalar_data(const NativeScalarLayout& layout,
                                                             const OutputColumnValues& values) {
  switch (layout.kind) {
    case NativeScalarKind::Number:
      return fixed_width_data<double>(arrow::float64(), layout, values, [](const ScalarValue& value) {
        return snap_to_few_decimals(value.as_number());
      });
    case NativeScalarKind::Integer:
      return fixed_width_data<std::int64_t>(arrow::int64(), layout, values, [](const ScalarValue& value) {
        // Unsigned values reach here only up to the int64 maximum.
        return value.is(ScalarKind::Integer) ? value.as_integer() : static_cast<std::int64_t>(value.as_unsigned());
      });
    case NativeScalarKind::Date:
      return fixed_width_data<std::int32_t>(arrow::date32(), layout, values,
                                            [](const ScalarValue& value) { return value.as_date().days; });
    case NativeScalarKind::Bool:
      return bool_data(layout, values);
    case NativeScalarKind::Text:
      return text_data(layout, values);
  }
  return layout_mismatch();
}

}  // namespace

std::optional<NativeScalarLayout> classify_native_scalar_column(const OutputColumnValues& values,
                                                                std::int64_t max_text_bytes) {
  max_text_bytes = std::min(max_text_bytes, kMaxNativeTextBytes);
  NativeScalarLayout layout;
  bool seen = false;
  const bool qualifies = for_each_scalar(values, [&](const ScalarValue& value) {
    if (value.is_null()) {
      ++layout.null_count;
      return true;
    }
    const std::optional<NativeScalarKind> kind = native_kind_of(value);
    if (!kind) return false;
    if (!seen) {
      layout.kind = *kind;
      seen = true;
    } else if (*kind != layout.kind) {
      return false;
    }
    if (*kind == NativeScalarKind::Text) {
      const std::string_view text = value.text();
      if (static_cast<std::int64_t>(text.size()) > max_text_bytes - layout.text_bytes) return false;
      if (!is_well_formed_utf8(text)) return false;
      layout.text_bytes += static_cast<std::int64_t>(text.size());
    }
    return true;
  });
  if (!qualifies || !seen) return std::nullopt;
  return layout;
}

Result<std::shared_ptr<arrow::Array>> build_native_scalar_array(std::string_view column,
                                                                const NativeScalarLayout& layout,
                                                                const OutputColumnValues& values) {
  Result<std::shared_ptr<arrow::ArrayData>> data = native_scalar_data(layout, values);
  if (!data) return fail("failed to build Arrow array for " + single_quoted(column) + ": " + data.error());
  return arrow::MakeArray(std::move(*data));
}

Result<std::optional<NativeOutputColumn>> build_native_scalar_column(std::string_view column,
                                                                     const OutputColumnValues& values) {
  const std::optional<NativeScalarLayout> layout = classify_native_scalar_column(values);
  if (!layout) return std::optional<NativeOutputColumn>();
  VARNEL_TRY(std::shared_ptr<arrow::Array> array, build_native_scalar_array(column, *layout, values));
  NativeOutputColumn native;
  native.field = arrow::field(std::string(column), array->type());
  native.array = std::move(array);
  return std::optional<NativeOutputColumn>(std::move(native));
}

}  // namespace varnel
