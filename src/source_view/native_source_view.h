// NativeSourceView: one input dataset of an execution, held in memory as the
// Arrow record batches of its stream, plus a lazily filled decode cache.
//
// A row is a 0-based index over the whole dataset (all batches in stream
// order); a slot is a 0-based column position in the dataset's schema.
//
// Invariants, fixed at construction:
//   - batches holds no batch of 0 rows, so batch_start_rows is strictly
//     increasing and a binary search over it never lands on an empty batch;
//   - decode_cache has one entry per batch and, in each, one cell per slot
//     name (the declared slot count);
//   - a decode cell is filled at most once (on the first value_at of any row
//     of its batch and slot) and is never emptied. It holds either the values
//     of the whole column chunk or the error decoding it produced, so a
//     failing chunk is decoded once and every later read repeats its message.
// Nothing but decode cells changes after construction; references returned by
// value_at stay valid as long as the view lives.
//
// A batch may carry fewer columns than the schema declares; its missing slots
// fail when they are read, not at import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/interrupt_check.h"
#include "util/result.h"
#include "values/scalar_value.h"

struct ArrowArrayStream;

namespace arrow {
class Array;
class RecordBatch;
class Schema;
}  // namespace arrow

namespace varnel {

struct BatchRowLocation {
  std::size_t batch = 0;
  std::size_t local_row = 0;  // row inside that batch
};

// How the row path reads a chunk without decoding it: fixed-width numbers
// and booleans are read straight from their Arrow buffers, which the view
// keeps alive; every other type goes through the decode cache.
enum class DirectKind : std::uint8_t {
  None,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float32,
  Float64,
  Boolean,
};

// Empty until the chunk is first read, then its values or its error; and the
// chunk's buffers for the direct read.
struct DecodeCell {
  std::optional<Result<std::vector<ScalarValue>>> decoded;
  DirectKind direct = DirectKind::None;
  const std::uint8_t* validity = nullptr;  // null when the chunk has no nulls
  const std::uint8_t* values = nullptr;
  std::int64_t offset = 0;
};

// The value at index i of a fixed-width values buffer of that kind (the
// validity bitmap is the caller's), stored into out in place.
inline void read_direct_value(DirectKind kind, const std::uint8_t* values, std::int64_t i,
                              ScalarValue& out) {
  auto load = [&]<class T>(T) {
    T value;
    std::memcpy(&value, values + i * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
    return value;
  };
  switch (kind) {
    case DirectKind::Int8: out.assign_integer(load(std::int8_t{})); break;
    case DirectKind::Int16: out.assign_integer(load(std::int16_t{})); break;
    case DirectKind::Int32: out.assign_integer(load(std::int32_t{})); break;
    case DirectKind::Int64: out.assign_integer(load(std::int64_t{})); break;
    case DirectKind::UInt8: out.assign_unsigned(load(std::uint8_t{})); break;
    case DirectKind::UInt16: out.assign_unsigned(load(std::uint16_t{})); break;
    case DirectKind::UInt32: out.assign_unsigned(load(std::uint32_t{})); break;
    case DirectKind::UInt64: out.assign_unsigned(load(std::uint64_t{})); break;
    case DirectKind::Float32: out.assign_number(load(float{})); break;
    case DirectKind::Float64: out.assign_number(load(double{})); break;
    case DirectKind::Boolean: out.assign_boolean(((values[i >> 3] >> (i & 7)) & 1) != 0); break;
    case DirectKind::None: break;
  }
}

struct NativeSourceView {
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  std::vector<std::size_t> batch_start_rows;
  std::vector<std::string> slot_names;
  // Filled through const access: the cache is not part of the view's value.
  mutable std::vector<std::vector<DecodeCell>> decode_cache;
  std::shared_ptr<arrow::Schema> schema;
  std::size_t total_rows = 0;
  // Asked between batches while importing and between slices while decoding
  // a long chunk; a decode it stops leaves the chunk's cell empty.
  InterruptCheck interrupt_poll = nullptr;

  // Imports a whole Arrow C stream. The stream structure is moved out of
  // *stream (leaving it released, so its previous owner will not release it
  // again), read to its end and released. The layout of every batch (buffer
  // sizes against lengths) and the UTF-8 of its text are checked before it
  // is kept: text that is not well-formed fails with
  // "text column '{column}' is not valid UTF-8 at row {row}" ({row} counted
  // over the whole stream from 0).
  static Result<std::shared_ptr<NativeSourceView>> from_arrow_stream(ArrowArrayStream* stream,
                                                                     InterruptCheck poll = nullptr);

  // Drops batches of 0 rows; slot names come from the schema, or from the
  // first kept batch when the schema has no fields. The stored schema stays
  // the given one (an empty schema when none is given).
  static std::shared_ptr<NativeSourceView> from_record_batches_with_schema(
      std::shared_ptr<arrow::Schema> schema, std::vector<std::shared_ptr<arrow::RecordBatch>> batches);

  std::size_t declared_slot_count() const { return slot_names.size(); }

  Result<BatchRowLocation> batch_row_location(std::size_t row) const;

  // Succeeds exactly when (row, slot) names a cell of an existing batch column.
  Status validate_cell_location(std::size_t row, std::size_t slot) const;

  // validate_cell_location, returning the location it found.
  Result<BatchRowLocation> cell_location(std::size_t row, std::size_t slot) const;

  // The column chunk of the batch that holds the row.
  Result<std::shared_ptr<arrow::Array>> array_at(std::size_t row, std::size_t slot) const;

  // The decoded value inside the decode cache; never null on success.
  Result<const ScalarValue*> value_at(std::size_t row, std::size_t slot) const;

  // The decode step of value_at for a location that is already known to be
  // inside the batch list; row is the global row, for messages.
  Result<const ScalarValue*> decoded_value(BatchRowLocation location, std::size_t slot,
                                           std::size_t row) const;

  // The row path's read: the already decoded value of a cell, or null when
  // the slow path must answer (the chunk not decoded yet, its decoding
  // failed, a nested column, or a location out of range). Remembers the
  // batch of the last row asked for, so reading the cells of one row after
  // another needs no search.
  // A chunk that can be read directly is, into *scratch, which the result
  // then points to; the decode cache is not filled for it. Reading a value
  // this way gives exactly the value decoding would give.
  const ScalarValue* decoded_value_if_ready(std::size_t row, std::size_t slot,
                                            ScalarValue* scratch) const {
    if (row - hint_start_ >= hint_rows_) {
      if (!locate_hint(row)) return nullptr;
    }
    const std::vector<DecodeCell>& cells = decode_cache[hint_batch_];
    if (slot >= cells.size()) return nullptr;
    const DecodeCell& cell = cells[slot];
    const std::size_t local = row - hint_start_;
    if (cell.direct != DirectKind::None && scratch != nullptr) {
      read_direct(cell, static_cast<std::int64_t>(local), *scratch);
      return scratch;
    }
    if (!cell.decoded || !cell.decoded->has_value()) return nullptr;
    const std::vector<ScalarValue>& values = **cell.decoded;
    return local < values.size() ? &values[local] : nullptr;
  }

  // True when every batch carries the slot, so that every row of the view
  // has that cell (validate_cell_location fails only past the last row).
  bool every_batch_has_slot(std::size_t slot) const;

 private:
  bool locate_hint(std::size_t row) const;

  static void read_direct(const DecodeCell& cell, std::int64_t local, ScalarValue& out) {
    const std::int64_t i = cell.offset + local;
    if (cell.validity != nullptr && ((cell.validity[i >> 3] >> (i & 7)) & 1) == 0) {
      out.assign_null();
      return;
    }
    read_direct_value(cell.direct, cell.values, i, out);
  }

  mutable std::size_t hint_batch_ = 0;
  mutable std::size_t hint_start_ = 0;
  mutable std::size_t hint_rows_ = 0;  // 0 until a row was located
};

}  // namespace varnel
