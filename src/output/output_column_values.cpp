/*
 * Stores the values of one output column, choosing a compact form from the first non-null value:
 * fixed-width buffers for numbers, integers, dates and raw times, offsets plus bytes for text,
 * packed bits for booleans, a scalar vector (Generic), or a table of entries that point at source
 * cells, plain scalars or foreign cell references (CellTable). Nulls that arrive before any value
 * are only counted (Missing form) and are replayed into the form once it is chosen. A value that
 * does not fit the typed form moves the column to Generic and a source cell moves it to CellTable,
 * each conversion carrying earlier rows across; the form never returns to an earlier one.
 * OutputBuffer is the growable byte store behind the typed forms, backed by an Arrow resizable
 * buffer so that shared_bytes can hand slices to Arrow. truncate removes appended rows and
 * recomputes the integer sign flags and the date range.
 */
#include "output/output_column_values.h"

#include <arrow/buffer.h>
#include <arrow/memory_pool.h>

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace varnel {

namespace {

// Separates unsigned words that also read as non-negative int64 from those that do not.
constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Same control block: while the owner lives, a reference sharing its
// control block names the owner. No lock, no reference count traffic.
bool same_registry(const std::weak_ptr<ExecutionSourceRegistry>& registry,
                   const std::shared_ptr<ExecutionSourceRegistry>& owner) {
  // A null owner never matches, so the cell is then stored as foreign.
  if (owner == nullptr) return false;
  return !registry.owner_before(owner) && !owner.owner_before(registry);
}

// Rounds up to whole bytes: 9 bits take 2 bytes.
std::size_t bitmap_bytes(std::size_t bits) { return (bits + 7) / 8; }

template <class T>
T load(const OutputBuffer& buffer, std::size_t index) {
  T value;
  // memcpy reads from raw bytes without alignment or aliasing assumptions.
  std::memcpy(&value, buffer.data() + index * sizeof(T), sizeof(T));
  return value;
}

// The bytes one row takes in the values buffer of a fixed-width form.
std::size_t value_width(OutputColumnForm form) {
  switch (form) {
    case OutputColumnForm::Number:
    case OutputColumnForm::Integer:
    case OutputColumnForm::RawTimestamp:
    case OutputColumnForm::RawTime:
      return 8;
    case OutputColumnForm::Date:
    // Text rows store int32 offsets into the text bytes; the values buffer also holds one leading
    // offset.
    case OutputColumnForm::Text:  // an offset
      return 4;
    // Booleans are bit-packed, and non-typed forms have no values buffer, so both report 0.
    default:
      return 0;
  }
}

ScalarValue snapped(const ScalarValue& value) {
  // Numbers kept as scalars are snapped as they are stored, so 0.1 + 0.2 is kept as 0.3.
  if (value.is(ScalarKind::Number)) return ScalarValue::number(snap_to_few_decimals(value.as_number()));
  return value;
}

std::optional<std::string_view> zone_of(const ScalarValue& raw) { return raw.raw_timezone(); }

}  // namespace

// --- OutputBuffer ------------------------------------------------------------

OutputBuffer::OutputBuffer(const OutputBuffer& other) {
  // Copying an unallocated buffer leaves this one unallocated too.
  if (other.storage_ == nullptr) return;
  // The copy gets a capacity based on the source's size (at least 64 bytes), not the source's
  // capacity.
  grow_to(other.size_);
  if (other.size_ != 0) std::memcpy(data_, other.data_, other.size_);
  size_ = other.size_;
}

OutputBuffer& OutputBuffer::operator=(const OutputBuffer& other) {
  // Builds the copy first and moves it in, so a failed allocation leaves *this unchanged.
  if (this != &other) *this = OutputBuffer(other);
  return *this;
}

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : storage_(std::move(other.storage_)), data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  // The source is left empty but usable, like a default-constructed buffer.
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
  if (this != &other) {
    storage_ = std::move(other.storage_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

std::shared_ptr<arrow::Buffer> OutputBuffer::shared_bytes() const {
  // A buffer that never allocated returns null rather than an empty Arrow buffer.
  if (storage_ == nullptr) return nullptr;
  // The storage's own size is its capacity (see grow_to), so the slice lies
  // inside it.
  return arrow::SliceBuffer(storage_, 0, static_cast<std::int64_t>(size_));
}

void OutputBuffer::grow_for(std::size_t extra) {
  // Throws bad_alloc once size_ + extra would exceed a quarter of the size_t range, which keeps
  // that sum and the doubling below from overflowing.
  if (extra > std::numeric_limits<std::size_t>::max() / 4 - size_) throw std::bad_alloc();
  // Doubling spreads the copying cost over many appends: with capacity 64, size 60 and extra 10,
  // it grows to max(70, 128) = 128.
  grow_to(std::max(size_ + extra, capacity_ * 2));
}

void OutputBuffer::grow_to(std::size_t bytes) {
  // Every allocation is at least 64 bytes.
  bytes = std::max<std::size_t>(bytes, 64);
  if (storage_ == nullptr) {
    // The system allocator maps large blocks lazily, so the part of a
    // reservation that no row reaches takes no memory; the default pool
    // makes about 2 MB of every large block resident at once.
    arrow::Result<std::unique_ptr<arrow::ResizableBuffer>> made =
        arrow::AllocateResizableBuffer(0, arrow::system_memory_pool());
    if (!made.ok()) throw std::bad_alloc();
    storage_ = std::move(*made);
  }
  // Resizing keeps the bytes and, when the storage must move, copies only
  // up to the old size, which is the old capacity.
  if (!storage_->Resize(static_cast<std::int64_t>(bytes), /*shrink_to_fit=*/false).ok()) throw std::bad_alloc();
  // Resize may move the storage, so the cached pointer and capacity are read again.
  data_ = storage_->mutable_data();
  capacity_ = static_cast<std::size_t>(storage_->size());
}

void OutputBuffer::resize(std::size_t bytes) {
  if (bytes > size_) {
    // Bytes past the old size are zeroed, so grown space reads as 0.
    reserve(bytes);
    std::memset(data_ + size_, 0, bytes - size_);
  }
  // Shrinking only lowers size_; the capacity and bytes stay.
  size_ = bytes;
}

// Drops the storage, so the next growth allocates again.
void OutputBuffer::release() { *this = OutputBuffer(); }

void OutputBuffer::truncate_bits(std::size_t bits) {
  // Keeps only the bytes the kept bits need and clears the unused high bits of the last byte: for
  // 10 bits, 2 bytes stay and byte 1 is masked with 0b11, so the dropped rows' bits read as zero.
  size_ = std::min(size_, bitmap_bytes(bits));
  if (bits % 8 != 0) data_[bits / 8] &= static_cast<std::uint8_t>((1u << (bits % 8)) - 1);
}

// --- Appending -----------------------------------------------------------------

void OutputColumnValues::reserve(std::size_t rows) {
  // The largest request is remembered because the form, and so the storage to reserve, may be
  // chosen later.
  reserved_rows_ = std::max(reserved_rows_, rows);
  switch (form_) {
    case OutputColumnForm::Missing:
      // Missing has no storage; start_form uses reserved_rows_ once a form is chosen.
      return;
    case OutputColumnForm::Generic:
      scalars_.reserve(rows);
      return;
    case OutputColumnForm::CellTable:
      entries_.reserve(rows);
      return;
    case OutputColumnForm::Bool:
      values_.reserve(bitmap_bytes(rows));
      break;
    case OutputColumnForm::Text:
      // Text needs rows + 1 offsets, counting the leading 0.
      values_.reserve((rows + 1) * sizeof(std::int32_t));
      break;
    default:
      values_.reserve(rows * value_width(form_));
      break;
  }
  // Validity is reserved only once it exists; make_validity sizes it from reserved_rows_ when the
  // first null arrives.
  if (validity_.allocated()) validity_.reserve(bitmap_bytes(rows));
}

void OutputColumnValues::append_scalar(const ScalarValue& value) {
  switch (value.kind()) {
    case ScalarKind::Number:
      append_number(value.as_number());
      return;
    case ScalarKind::Integer:
      append_integer(value.as_integer());
      return;
    case ScalarKind::Unsigned:
      append_unsigned(value.as_unsigned());
      return;
    case ScalarKind::Text: {
      const std::string_view text = value.text();
      // The subtraction form avoids overflow; text that would push the total past kMaxTextBytes
      // goes to append_other, where it does not fit the Text form and the column becomes Generic.
      if (form_ == OutputColumnForm::Text && text.size() <= kMaxTextBytes - text_bytes_.size()) {
        append_text(text);
        return;
      }
      break;
    }
    case ScalarKind::Bool:
      append_bool(value.as_bool());
      return;
    case ScalarKind::Date:
      append_date(value.as_date());
      return;
    case ScalarKind::Null:
      append_null();
      return;
    // Every other kind, such as raw timestamps and times, goes through append_other.
    default:
      break;
  }
  append_other(value);
}

void OutputColumnValues::append_null() {
  switch (form_) {
    case OutputColumnForm::Missing:
      break;
    case OutputColumnForm::Generic:
      scalars_.emplace_back();
      break;
    case OutputColumnForm::CellTable:
      // A null in a cell table is a plain entry with kNullIndex and adds nothing to scalars_.
      entries_.push_back(OutputCell{kNullIndex, kPlainEntry, 0});
      break;
    default:
      push_null_typed();
      return;
  }
  // The typed path returns earlier because push_null_typed counts the row itself.
  ++rows_;
  ++null_count_;
}

void OutputColumnValues::append_nulls(std::size_t count) {
  switch (form_) {
    case OutputColumnForm::Missing:
      break;
    case OutputColumnForm::Generic:
      scalars_.resize(scalars_.size() + count);
      break;
    case OutputColumnForm::CellTable:
      entries_.resize(entries_.size() + count, OutputCell{kNullIndex, kPlainEntry, 0});
      break;
    default:
      // Typed nulls go one by one so the validity bits, values and offsets stay in step.
      for (std::size_t i = 0; i < count; ++i) push_null_typed();
      return;
  }
  rows_ += count;
  null_count_ += count;
}

void OutputColumnValues::append_cell(const SourceCellRef& cell,
                                     const std::shared_ptr<ExecutionSourceRegistry>& owner) {
  // The first cell moves the column to CellTable, keeping earlier rows as plain entries.
  if (form_ != OutputColumnForm::CellTable) enter_cell_table();
  ++rows_;
  ++cells_;
  // A cell is stored inline (row, source id and slot in the entry) only when its id and slot fit
  // the entry fields and it belongs to the column's own registry, so cell_ref can rebuild it from
  // the owner; any other cell keeps its full reference in foreign_cells_.
  const bool compact = cell.source_id.value <= kMaxCompactSource &&
                       cell.slot <= std::numeric_limits<std::uint32_t>::max() &&
                       same_registry(cell.registry, owner);
  if (compact) {
    entries_.push_back(OutputCell{cell.row, static_cast<std::uint32_t>(cell.source_id.value),
                                  static_cast<std::uint32_t>(cell.slot)});
    return;
  }
  // For foreign entries the row field holds the index into foreign_cells_.
  entries_.push_back(OutputCell{foreign_cells_.size(), kForeignEntry, 0});
  foreign_cells_.push_back(cell);
}

void OutputColumnValues::append_other(const ScalarValue& value) {
  if (value.is_null()) {
    append_null();
    return;
  }
  // The first non-null value chooses the form.
  if (form_ == OutputColumnForm::Missing) start_form(value);
  if (is_typed_output_form(form_)) {
    if (fits_form(value)) {
      push_typed(value);
      return;
    }
    // A misfit, such as text arriving in an Integer column, converts all rows to scalars and then
    // falls through to be appended as a scalar.
    make_generic();
  }
  if (form_ == OutputColumnForm::Generic) {
    scalars_.push_back(snapped(value));
  } else {
    // In a cell table, plain values go to the scalars_ side list and the entry stores their index.
    entries_.push_back(OutputCell{scalars_.size(), kPlainEntry, 0});
    scalars_.push_back(snapped(value));
  }
  // The value is not null, so null_count_ stays as it is.
  ++rows_;
}

void OutputColumnValues::start_form(const ScalarValue& value) {
  OutputColumnForm form = OutputColumnForm::Generic;
  switch (value.kind()) {
    case ScalarKind::Number: form = OutputColumnForm::Number; break;
    case ScalarKind::Integer:
    case ScalarKind::Unsigned: form = OutputColumnForm::Integer; break;
    case ScalarKind::Text:
      // Text longer than kMaxTextBytes starts the column as Generic.
      if (value.text().size() <= kMaxTextBytes) form = OutputColumnForm::Text;
      break;
    case ScalarKind::Bool: form = OutputColumnForm::Bool; break;
    case ScalarKind::Date: form = OutputColumnForm::Date; break;
    case ScalarKind::RawTimestamp: form = OutputColumnForm::RawTimestamp; break;
    case ScalarKind::RawTime: form = OutputColumnForm::RawTime; break;
    default: break;
  }
  // In Missing form every counted row is a leading null.
  const std::size_t leading_nulls = rows_;
  if (form == OutputColumnForm::Generic) {
    scalars_.reserve(std::max(reserved_rows_, leading_nulls + 1));
    // Leading nulls become default scalars; rows_ and null_count_ already count them.
    scalars_.resize(leading_nulls);
    form_ = form;
    return;
  }
  form_ = form;
  // The first raw value fixes the unit and zone that later values must share and that rows are
  // rebuilt from.
  if (form == OutputColumnForm::RawTimestamp || form == OutputColumnForm::RawTime) raw_prototype_ = value;
  // Counters restart because push_null_typed recounts the leading nulls: 3 leading nulls end as
  // rows_ = 3, null_count_ = 3 and three cleared validity bits.
  rows_ = 0;
  null_count_ = 0;
  // Text offsets begin with 0, the start of the first row.
  if (form == OutputColumnForm::Text) values_.push<std::int32_t>(0);
  reserve(std::max(reserved_rows_, leading_nulls + 1));
  for (std::size_t i = 0; i < leading_nulls; ++i) push_null_typed();
}

bool OutputColumnValues::fits_form(const ScalarValue& value) const {
  switch (form_) {
    case OutputColumnForm::Number:
      return value.is(ScalarKind::Number);
    case OutputColumnForm::Integer:
      // Integer words are 64 bits, and the two flags record whether a word above kInt64Max means a
      // negative integer or an unsigned value; a column holding 2^63 as unsigned rejects -1, and a
      // column holding -1 rejects 2^63, each turning Generic.
      if (value.is(ScalarKind::Integer)) return value.as_integer() >= 0 || !integers_above_int64_;
      return value.is(ScalarKind::Unsigned) && (value.as_unsigned() <= kInt64Max || !negative_integers_);
    case OutputColumnForm::Text:
      return value.is(ScalarKind::Text) && value.text().size() <= kMaxTextBytes - text_bytes_.size();
    case OutputColumnForm::Bool:
      return value.is(ScalarKind::Bool);
    case OutputColumnForm::Date:
      return value.is(ScalarKind::Date);
    case OutputColumnForm::RawTimestamp:
      return value.is(ScalarKind::RawTimestamp) && value.raw_unit() == raw_prototype_.raw_unit() &&
             zone_of(value) == zone_of(raw_prototype_);
    case OutputColumnForm::RawTime:
      return value.is(ScalarKind::RawTime) && value.raw_unit() == raw_prototype_.raw_unit();
    default:
      return false;
  }
}

void OutputColumnValues::push_typed(const ScalarValue& value) {
  switch (form_) {
    case OutputColumnForm::Number:
      append_number(value.as_number());
      return;
    case OutputColumnForm::Integer:
      if (value.is(ScalarKind::Integer)) {
        append_integer(value.as_integer());
      } else {
        append_unsigned(value.as_unsigned());
      }
      return;
    case OutputColumnForm::Text:
      append_text(value.text());
      return;
    case OutputColumnForm::Bool:
      append_bool(value.as_bool());
      return;
    case OutputColumnForm::Date:
      append_date(value.as_date());
      return;
    case OutputColumnForm::RawTimestamp:
    case OutputColumnForm::RawTime:
      // Raw values are stored as 64-bit words.
      push_valid();
      values_.push(value.raw_value());
      return;
    default:
      return;
  }
}

void OutputColumnValues::grow_text_bytes(std::size_t extra) {
  const std::size_t needed = text_bytes_.size() + extra;
  std::size_t wanted = std::max(needed, text_bytes_.capacity() * 2);
  // Estimates only when the reservation promises more rows than exist and at least 64 rows give an
  // average: 6400 bytes over 64 rows with 1000 reserved gives 100 * 1000 * 1.0625 = 106250 bytes.
  if (reserved_rows_ > rows_ && rows_ >= 64) {
    // The average so far for every row to come, and a sixteenth more.
    const double per_row = static_cast<double>(needed) / static_cast<double>(rows_);
    const double estimate = per_row * static_cast<double>(reserved_rows_) * (1.0 + 1.0 / 16);
    // An estimate at or above kMaxTextBytes is ignored, leaving the doubling.
    if (estimate < static_cast<double>(kMaxTextBytes)) {
      wanted = std::max(needed, static_cast<std::size_t>(estimate));
    }
  }
  text_bytes_.reserve(wanted);
}

void OutputColumnValues::push_null_typed() {
  // Validity is created at the first null, with every earlier row marked valid.
  if (!validity_.allocated()) make_validity();
  validity_.push_bit(rows_, false);
  switch (form_) {
    case OutputColumnForm::Text:
      // A null text row repeats the current end offset, so its span is empty.
      values_.push(static_cast<std::int32_t>(text_bytes_.size()));
      break;
    case OutputColumnForm::Bool:
      values_.push_bit(rows_, false);
      break;
    case OutputColumnForm::Date:
      values_.push<std::int32_t>(0);
      break;
    default:
      // Number, Integer and raw forms take an 8-byte zero.
      values_.push<std::uint64_t>(0);
      break;
  }
  ++rows_;
  ++null_count_;
}

void OutputColumnValues::make_validity() {
  validity_.reserve(bitmap_bytes(std::max(reserved_rows_, rows_ + 1)));
  // Full bytes of earlier rows are 0xFF and the last partial byte sets its low bits: 10 rows give
  // 0xFF then 0b11.
  for (std::size_t i = 0; i < rows_ / 8; ++i) validity_.push<std::uint8_t>(0xFF);
  if (rows_ % 8 != 0) validity_.push(static_cast<std::uint8_t>((1u << (rows_ % 8)) - 1));
}

void OutputColumnValues::make_generic() {
  std::vector<ScalarValue> values;
  values.reserve(std::max(reserved_rows_, rows_ + 1));
  for (std::size_t row = 0; row < rows_; ++row) {
    // Invalid rows, and every row of a non-typed form, become default (null) scalars.
    values.push_back(is_typed_output_form(form_) && is_valid(row) ? typed_value_at(row) : ScalarValue());
  }
  // Typed storage and the flags that describe it are cleared before the form changes.
  reset_typed();
  scalars_ = std::move(values);
  form_ = OutputColumnForm::Generic;
}

void OutputColumnValues::reset_typed() {
  validity_.release();
  values_.release();
  text_bytes_.release();
  negative_integers_ = false;
  integers_above_int64_ = false;
  min_day_ = std::numeric_limits<std::int32_t>::max();
  max_day_ = std::numeric_limits<std::int32_t>::min();
  raw_prototype_ = ScalarValue();
}

void OutputColumnValues::enter_cell_table() {
  // Going through Generic first makes every earlier row a scalar.
  if (form_ != OutputColumnForm::Generic) make_generic();
  std::vector<ScalarValue> plain;
  // Reserves by the scalars' capacity or reservation, and at least one more than the rows, for the
  // cell about to be added.
  entries_.reserve(std::max(std::max(scalars_.capacity(), reserved_rows_), scalars_.size() + 1));
  for (ScalarValue& value : scalars_) {
    if (value.is_null()) {
      entries_.push_back(OutputCell{kNullIndex, kPlainEntry, 0});
    } else {
      entries_.push_back(OutputCell{plain.size(), kPlainEntry, 0});
      plain.push_back(std::move(value));
    }
  }
  scalars_ = std::move(plain);
  form_ = OutputColumnForm::CellTable;
}

// --- Truncating ---------------------------------------------------------------

void OutputColumnValues::truncate(std::size_t rows) {
  if (rows >= rows_) return;
  switch (form_) {
    case OutputColumnForm::Missing:
      // Missing holds only nulls, so every dropped row was a null.
      null_count_ -= rows_ - rows;
      break;
    case OutputColumnForm::Generic:
      for (std::size_t row = rows; row < rows_; ++row) {
        if (scalars_[row].is_null()) --null_count_;
      }
      scalars_.resize(rows);
      break;
    case OutputColumnForm::CellTable: {
      // Side lists are filled in row order, so the first dropped entry that
      // points into one tells where that list now ends.
      std::size_t plain_end = scalars_.size();
      std::size_t foreign_end = foreign_cells_.size();
      // Walking backward, the last assignment comes from the lowest dropped entry into each side
      // list, which is where that list must now end.
      for (std::size_t row = entries_.size(); row-- > rows;) {
        const OutputCell& entry = entries_[row];
        if (entry.source == kPlainEntry) {
          if (entry.row == kNullIndex) {
            --null_count_;
          } else {
            plain_end = static_cast<std::size_t>(entry.row);
          }
          continue;
        }
        // cells_ counts inline and foreign cell entries alike.
        --cells_;
        if (entry.source == kForeignEntry) foreign_end = static_cast<std::size_t>(entry.row);
      }
      entries_.resize(rows);
      scalars_.resize(plain_end);
      foreign_cells_.resize(foreign_end);
      break;
    }
    default: {
      for (std::size_t row = rows; row < rows_; ++row) {
        if (!is_valid(row)) --null_count_;
      }
      if (validity_.allocated()) validity_.truncate_bits(rows);
      if (form_ == OutputColumnForm::Bool) {
        values_.truncate_bits(rows);
      } else if (form_ == OutputColumnForm::Text) {
        // Keeps rows + 1 offsets; the last kept offset is the new length of the text bytes.
        values_.resize((rows + 1) * sizeof(std::int32_t));
        text_bytes_.resize(static_cast<std::size_t>(load<std::int32_t>(values_, rows)));
      } else {
        values_.resize(rows * value_width(form_));
      }
      rows_ = rows;
      // Integer flags and the date range may have depended on the dropped rows.
      rescan_typed();
      return;
    }
  }
  rows_ = rows;
}

void OutputColumnValues::rescan_typed() {
  if (form_ == OutputColumnForm::Integer) {
    // Words above kInt64Max keep whichever meaning the column had; fits_form keeps the two flags
    // from both being set.
    const bool top_bit_means_above = integers_above_int64_;
    negative_integers_ = false;
    integers_above_int64_ = false;
    for (std::size_t row = 0; row < rows_; ++row) {
      if (is_valid(row) && load<std::uint64_t>(values_, row) > kInt64Max) {
        (top_bit_means_above ? integers_above_int64_ : negative_integers_) = true;
      }
    }
  } else if (form_ == OutputColumnForm::Date) {
    min_day_ = std::numeric_limits<std::int32_t>::max();
    max_day_ = std::numeric_limits<std::int32_t>::min();
    for (std::size_t row = 0; row < rows_; ++row) {
      // Only valid rows count; with none, min stays above max and date_range returns nullopt.
      if (!is_valid(row)) continue;
      const std::int32_t day = load<std::int32_t>(values_, row);
      min_day_ = std::min(min_day_, day);
      max_day_ = std::max(max_day_, day);
    }
  }
}

// --- Reading -------------------------------------------------------------------

ScalarValue OutputColumnValues::typed_value_at(std::size_t row) const {
  switch (form_) {
    case OutputColumnForm::Number:
      return ScalarValue::number(load<double>(values_, row));
    case OutputColumnForm::Integer: {
      const std::uint64_t word = load<std::uint64_t>(values_, row);
      // Words read as unsigned only when the column holds values above int64; otherwise they are
      // signed.
      if (integers_above_int64_) return ScalarValue::unsigned_integer(word);
      return ScalarValue::integer(static_cast<std::int64_t>(word));
    }
    case OutputColumnForm::Text:
      return ScalarValue::text(text_at(row));
    case OutputColumnForm::Bool:
      return ScalarValue::boolean(values_.bit(row));
    case OutputColumnForm::Date:
      return ScalarValue::date(CivilDate{load<std::int32_t>(values_, row)});
    case OutputColumnForm::RawTimestamp:
      return ScalarValue::raw_timestamp_like(load<std::int64_t>(values_, row), raw_prototype_);
    case OutputColumnForm::RawTime:
      return ScalarValue::raw_time(load<std::int64_t>(values_, row), raw_prototype_.raw_unit());
    default:
      return ScalarValue();
  }
}

std::string_view OutputColumnValues::text_at(std::size_t row) const {
  const auto begin = static_cast<std::size_t>(load<std::int32_t>(values_, row));
  const auto end = static_cast<std::size_t>(load<std::int32_t>(values_, row + 1));
  // Offsets row and row + 1 bound the row's bytes.
  return std::string_view(reinterpret_cast<const char*>(text_bytes_.data()) + begin, end - begin);
}

OutputValue OutputColumnValues::at(std::size_t row) const {
  OutputValue value;
  switch (form_) {
    case OutputColumnForm::Missing:
      return value;
    case OutputColumnForm::Generic:
      value.scalar = scalars_[row];
      return value;
    case OutputColumnForm::CellTable:
      break;
    default:
      if (is_valid(row)) value.scalar = typed_value_at(row);
      return value;
  }
  const OutputCell& entry = entries_[row];
  if (entry.source == kPlainEntry) {
    // A kNullIndex entry leaves the returned scalar null.
    if (entry.row != kNullIndex) value.scalar = scalars_[entry.row];
    return value;
  }
  if (entry.source == kForeignEntry) {
    value.kind = OutputValue::Kind::ForeignCell;
    // Points into foreign_cells_, so it holds only until the column next appends to or shrinks
    // that list.
    value.foreign = &foreign_cells_[entry.row];
    return value;
  }
  value.kind = OutputValue::Kind::Cell;
  // Inline entries are returned as they are; cell_ref turns one into a full reference.
  value.cell = entry;
  return value;
}

OutputTypedBuffers OutputColumnValues::typed_buffers() const {
  OutputTypedBuffers buffers;
  if (!is_typed_output_form(form_)) return buffers;
  // Validity stays null while the column has no null rows.
  if (validity_.allocated()) buffers.validity = &validity_;
  buffers.values = &values_;
  if (form_ == OutputColumnForm::Text) buffers.text_bytes = &text_bytes_;
  return buffers;
}

std::optional<std::pair<std::int32_t, std::int32_t>> OutputColumnValues::date_range() const {
  // min_day_ > max_day_ means no valid date has been stored.
  if (form_ != OutputColumnForm::Date || min_day_ > max_day_) return std::nullopt;
  return std::pair{min_day_, max_day_};
}

SourceCellRef OutputColumnValues::cell_ref(const OutputCell& cell,
                                           const std::weak_ptr<ExecutionSourceRegistry>& owner) {
  // Rebuilds a full reference from an inline entry, with the registry supplied by the caller.
  return SourceCellRef{owner, SourceId{cell.source}, static_cast<std::size_t>(cell.row), cell.slot};
}

}  // namespace varnel
