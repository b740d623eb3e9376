// OutputColumnValues: the values one output column has collected, one per
// row received by its target, kept the way the export hands them to Arrow.
//
// A column is typed by the values it receives. While every value that is
// not missing has one kind, the column is a builder of that kind in Arrow's
// layout: the values (or offsets and bytes), and a validity bitmap made at
// the first missing value:
//   Number        float64, snapped to few decimals as it is appended
//   Integer       64-bit words of Integer and Unsigned values, read as
//                 signed unless an Unsigned value above the int64 maximum
//                 arrived (then no negative Integer can be among them)
//   Text          UTF-8 bytes with int32 offsets
//   Bool          a bitmap
//   Date          int32 days since 1970-01-01
//   RawTimestamp  int64 counts of one unit and zone
//   RawTime       int64 counts of one unit
// The buffers live in Arrow's memory, so the export shares them with the
// arrays it builds instead of copying.
//
// A value whose kind differs from the column's (a negative Integer next to
// an Unsigned above the int64 maximum counts as another kind; so does a
// raw value of another unit or zone, and text beyond 2^31 - 1 bytes), or
// one of a kind without a builder (Decimal, DateTime, Time, List, Struct),
// turns the column generic: one ScalarValue per row, numbers still snapped.
// The first cell reference turns it into a cell table: references to
// nested source cells are three numbers (source id, row, slot), since the
// accumulator that owns the column holds the source registry; rows holding
// plain values point into a side list, and Null rows take no room beyond
// their entry. A cell reference that names another registry than the
// column's owner (or whose numbers do not fit) is kept whole.
//
// Invariants: size() counts every appended row; non_null_count() counts the
// rows that are not Null (cells count as values); cell_count() counts the
// rows holding a cell reference of either form; every Number the column
// holds, in any form, is already snapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "output/number_snapping.h"
#include "value_ref/source_cell_ref.h"
#include "values/scalar_value.h"

namespace arrow {
class Buffer;
class ResizableBuffer;
}  // namespace arrow

namespace varnel {

struct ExecutionSourceRegistry;

// Growable bytes in Arrow's memory (the system allocator's). Growing
// doubles the capacity; an allocation failure throws std::bad_alloc, as a
// std::vector would. A copy owns a copy of the bytes.
class OutputBuffer {
 public:
  OutputBuffer() = default;
  OutputBuffer(const OutputBuffer& other);
  OutputBuffer& operator=(const OutputBuffer& other);
  OutputBuffer(OutputBuffer&& other) noexcept;
  OutputBuffer& operator=(OutputBuffer&& other) noexcept;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  const std::uint8_t* data() const { return data_; }
  std::uint8_t* data() { return data_; }
  bool allocated() const { return storage_ != nullptr; }
  // The bytes in use, as an Arrow buffer that shares them (null before the
  // first byte is reserved). The buffer must not change while the shared
  // bytes are in use: the export shares a column's buffers after its last
  // row.
  std::shared_ptr<arrow::Buffer> shared_bytes() const;

  void reserve(std::size_t bytes) {
    if (bytes > capacity_) grow_to(bytes);
  }
  template <class T>
  void push(T value) {
    if (size_ + sizeof(T) > capacity_) grow_for(sizeof(T));
    std::memcpy(data_ + size_, &value, sizeof(T));
    size_ += sizeof(T);
  }
  void append(const char* bytes, std::size_t count) {
    if (count > capacity_ - size_) grow_for(count);
    if (count != 0) std::memcpy(data_ + size_, bytes, count);
    size_ += count;
  }
  // Shrinks, or grows with zero bytes.
  void resize(std::size_t bytes);
  void release();

  // Bit index of a bitmap held in the buffer; the buffer holds exactly the
  // bytes the bits need, and the bits past the last one are 0.
  void push_bit(std::size_t index, bool value) {
    if (index % 8 == 0) push<std::uint8_t>(0);
    if (value) data_[index / 8] |= static_cast<std::uint8_t>(1u << (index % 8));
  }
  bool bit(std::size_t index) const { return (data_[index / 8] >> (index % 8)) & 1u; }
  // Keeps the first bits bits of a bitmap.
  void truncate_bits(std::size_t bits);

 private:
  void grow_for(std::size_t extra);
  void grow_to(std::size_t bytes);

  std::shared_ptr<arrow::ResizableBuffer> storage_;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// What a column holds; see the top of this file.
enum class OutputColumnForm : std::uint8_t {
  Missing,  // no value but Null so far (or no rows)
  Number,
  Integer,
  Text,
  Bool,
  Date,
  RawTimestamp,
  RawTime,
  Generic,
  CellTable,
};

// True for the forms kept as Arrow-shaped buffers.
constexpr bool is_typed_output_form(OutputColumnForm form) {
  return form != OutputColumnForm::Missing && form != OutputColumnForm::Generic &&
         form != OutputColumnForm::CellTable;
}

// A cell of the registry that owns the column.
struct OutputCell {
  std::uint64_t row = 0;  // over the whole source
  std::uint32_t source = 0;
  std::uint32_t slot = 0;
};

// One row of a column, read from it.
struct OutputValue {
  enum class Kind { Scalar, Cell, ForeignCell };
  Kind kind = Kind::Scalar;
  ScalarValue scalar;                        // Kind::Scalar
  OutputCell cell;                           // Kind::Cell
  const SourceCellRef* foreign = nullptr;    // Kind::ForeignCell, borrowed from the column

  bool is_cell() const { return kind != Kind::Scalar; }
  bool is_null() const { return kind == Kind::Scalar && scalar.is_null(); }
};

// The buffers of a typed column, for the export. Each buffer holds exactly
// the bytes of size() rows (offsets: size() + 1 entries).
struct OutputTypedBuffers {
  const OutputBuffer* validity = nullptr;  // null when no row is missing
  const OutputBuffer* values = nullptr;    // Text: the offsets
  const OutputBuffer* text_bytes = nullptr;
};

class OutputColumnValues {
 public:
  std::size_t size() const { return rows_; }
  std::size_t non_null_count() const { return rows_ - null_count_; }
  std::size_t cell_count() const { return cells_; }
  OutputColumnForm form() const { return form_; }

  // Makes room for rows rows in all, in the form the column takes.
  void reserve(std::size_t rows);

  void append_scalar(const ScalarValue& value);
  void append_null();
  // Appends count Null rows.
  void append_nulls(std::size_t count);
  // owner is the registry of the accumulator that holds this column (may be
  // null: then every cell is kept whole).
  void append_cell(const SourceCellRef& cell, const std::shared_ptr<ExecutionSourceRegistry>& owner);
  // Drops the rows from position rows on.
  void truncate(std::size_t rows);

  // Each the same as append_scalar of the value of that kind, without
  // building the ScalarValue: for callers that hold the plain value.
  void append_number(double value) {
    if (form_ == OutputColumnForm::Number) [[likely]] {
      push_valid();
      values_.push(snap_to_few_decimals(value));
      return;
    }
    append_other(ScalarValue::number(value));
  }
  void append_integer(std::int64_t value) {
    if (form_ == OutputColumnForm::Integer && (value >= 0 || !integers_above_int64_)) [[likely]] {
      push_valid();
      values_.push(value);
      if (value < 0) negative_integers_ = true;
      return;
    }
    append_other(ScalarValue::integer(value));
  }
  void append_unsigned(std::uint64_t value) {
    const bool above = value > static_cast<std::uint64_t>(INT64_MAX);
    if (form_ == OutputColumnForm::Integer && (!above || !negative_integers_)) [[likely]] {
      push_valid();
      values_.push(value);
      if (above) integers_above_int64_ = true;
      return;
    }
    append_other(ScalarValue::unsigned_integer(value));
  }
  // text must be the value's UTF-8 bytes (not checked here: malformed
  // bytes are left to the export, as for a Text value).
  void append_text(std::string_view text) {
    if (form_ == OutputColumnForm::Text && text.size() <= kMaxTextBytes - text_bytes_.size()) [[likely]] {
      push_valid();
      if (text.size() > text_bytes_.capacity() - text_bytes_.size()) grow_text_bytes(text.size());
      text_bytes_.append(text.data(), text.size());
      values_.push(static_cast<std::int32_t>(text_bytes_.size()));
      return;
    }
    append_other(ScalarValue::text(text));
  }
  void append_bool(bool value) {
    if (form_ == OutputColumnForm::Bool) [[likely]] {
      push_valid();
      values_.push_bit(rows_ - 1, value);
      return;
    }
    append_other(ScalarValue::boolean(value));
  }
  void append_date(CivilDate value) {
    if (form_ == OutputColumnForm::Date) [[likely]] {
      push_valid();
      values_.push(value.days);
      if (value.days < min_day_) min_day_ = value.days;
      if (value.days > max_day_) max_day_ = value.days;
      return;
    }
    append_other(ScalarValue::date(value));
  }

  // Row row as a value: plain values as a ScalarValue (built from the
  // buffers of a typed column), cells as they are kept. Numbers read back
  // snapped; the values of an Integer column read back as Integer, or as
  // Unsigned once it holds a value above the int64 maximum.
  OutputValue at(std::size_t row) const;

  // The full reference of a cell of the owner registry.
  static SourceCellRef cell_ref(const OutputCell& cell,
                                const std::weak_ptr<ExecutionSourceRegistry>& owner);

  // --- Reading a typed column (is_typed_output_form(form())) ---------------
  OutputTypedBuffers typed_buffers() const;
  // Integer: whether a value above the int64 maximum is held (the words
  // are then read as unsigned), and whether a negative value is (never
  // both).
  bool integers_above_int64() const { return integers_above_int64_; }
  bool integers_negative() const { return negative_integers_; }
  // Date: the first and last day held; nothing without a date.
  std::optional<std::pair<std::int32_t, std::int32_t>> date_range() const;
  // RawTimestamp, RawTime: a value with the column's unit and zone.
  const ScalarValue& raw_prototype() const { return raw_prototype_; }
  // Text: the text of a row that is not missing.
  std::string_view text_at(std::size_t row) const;
  bool is_valid(std::size_t row) const { return !validity_.allocated() || validity_.bit(row); }

 private:
  static constexpr std::size_t kMaxTextBytes = 2147483647;  // int32 offsets
  // Markers of the cell table: an entry is an OutputCell, or one of these
  // in source with row as the index into scalars_ or foreign_cells_.
  static constexpr std::uint32_t kPlainEntry = 0xFFFFFFFFu;
  static constexpr std::uint32_t kForeignEntry = 0xFFFFFFFEu;
  static constexpr std::uint64_t kNullIndex = ~std::uint64_t{0};
  static constexpr std::uint32_t kMaxCompactSource = 0xFFFFFFFDu;

  // A valid row of a typed column: its validity bit, when there is a
  // bitmap, and the row count.
  void push_valid() {
    if (validity_.allocated()) validity_.push_bit(rows_, true);
    ++rows_;
  }
  // Makes room for extra more text bytes. While the column knows how many
  // rows it will receive (reserve), it sizes the bytes for all of them from
  // the texts so far, so that a long text column is not copied again and
  // again while it doubles.
  void grow_text_bytes(std::size_t extra);
  // Every append that the fast paths above do not take.
  void append_other(const ScalarValue& value);
  // Starts the typed form of value's kind (or the generic form) in a column
  // of only Null rows.
  void start_form(const ScalarValue& value);
  bool fits_form(const ScalarValue& value) const;
  void push_typed(const ScalarValue& value);
  void push_null_typed();
  void make_validity();
  // Turns a typed or Missing column generic: one ScalarValue per row.
  void make_generic();
  void enter_cell_table();
  void reset_typed();
  // Recomputes the facts kept about a typed column's values.
  void rescan_typed();
  ScalarValue typed_value_at(std::size_t row) const;

  OutputColumnForm form_ = OutputColumnForm::Missing;
  std::size_t rows_ = 0;
  std::size_t null_count_ = 0;
  std::size_t cells_ = 0;
  std::size_t reserved_rows_ = 0;

  // Typed forms.
  OutputBuffer validity_;
  OutputBuffer values_;      // Text: int32 offsets, rows_ + 1 of them
  OutputBuffer text_bytes_;  // Text
  bool negative_integers_ = false;
  bool integers_above_int64_ = false;
  std::int32_t min_day_ = INT32_MAX;
  std::int32_t max_day_ = INT32_MIN;
  ScalarValue raw_prototype_;

  // Generic form: one value per row. Cell table: the non-Null plain
  // values, in row order.
  std::vector<ScalarValue> scalars_;
  std::vector<OutputCell> entries_;  // one per row in the cell table
  std::vector<SourceCellRef> foreign_cells_;
};

}  // namespace varnel
