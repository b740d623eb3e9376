#include "source_view/native_source_view.h"

#include <arrow/array.h>
#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <algorithm>
#include <utility>

#include "source_view/slot_decode.h"
#include "source_view/text_validation.h"
#include "util/text.h"

namespace varnel {

namespace {

std::string text(std::size_t value) { return std::to_string(value); }

// Text is checked once, as the batch arrives, whether or not the program
// reads the column: a column passed through untouched would otherwise reach
// Python with its bad bytes replaced, while the program compares them as
// they are.
Status check_batch_text(const arrow::RecordBatch& batch, std::size_t first_row, InterruptCheck poll) {
  for (int column = 0; column < batch.num_columns(); ++column) {
    VARNEL_TRY(std::optional<std::int64_t> row, first_malformed_text_row(*batch.column(column), poll));
    if (row) {
      return fail("text column " + single_quoted(batch.schema()->field(column)->name()) +
                  " is not valid UTF-8 at row " + text(first_row + static_cast<std::size_t>(*row)));
    }
  }
  return ok();
}

}  // namespace

Result<std::shared_ptr<NativeSourceView>> NativeSourceView::from_arrow_stream(
    ArrowArrayStream* stream, InterruptCheck poll) {
  if (stream == nullptr) return fail("failed to import Arrow C stream reader: stream pointer is null");
  arrow::Result<std::shared_ptr<arrow::RecordBatchReader>> imported =
      arrow::ImportRecordBatchReader(stream);
  if (!imported.ok()) {
    return fail("failed to import Arrow C stream reader: " + imported.status().ToString());
  }
  std::shared_ptr<arrow::RecordBatchReader> reader = std::move(imported).ValueUnsafe();
  std::shared_ptr<arrow::Schema> schema = reader->schema();
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  std::size_t rows = 0;
  while (true) {
    if (interrupt_requested(poll)) return fail(kInterruptedMessage);
    std::shared_ptr<arrow::RecordBatch> batch;
    arrow::Status status = reader->ReadNext(&batch);
    if (!status.ok()) return fail("failed to read next record batch: " + status.ToString());
    if (batch == nullptr) break;
    // The producer is outside the engine: a batch whose buffers are shorter
    // than its length says would make later reads run past its memory. Only
    // the layout is checked here; value ranges (a Date64 that is not a whole
    // day, a Time32 past midnight) are the decoder's business and fail with
    // its own messages, and only when the column is read.
    status = batch->Validate();
    if (!status.ok()) return fail("failed to read next record batch: " + status.ToString());
    VARNEL_CHECK(check_batch_text(*batch, rows, poll));
    rows += static_cast<std::size_t>(batch->num_rows());
    batches.push_back(std::move(batch));
  }
  // Dropping the reader runs the stream's release callback.
  reader.reset();
  std::shared_ptr<NativeSourceView> view =
      from_record_batches_with_schema(std::move(schema), std::move(batches));
  view->interrupt_poll = poll;
  return view;
}

namespace {

DirectKind direct_kind(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::INT8: return DirectKind::Int8;
    case arrow::Type::INT16: return DirectKind::Int16;
    case arrow::Type::INT32: return DirectKind::Int32;
    case arrow::Type::INT64: return DirectKind::Int64;
    case arrow::Type::UINT8: return DirectKind::UInt8;
    case arrow::Type::UINT16: return DirectKind::UInt16;
    case arrow::Type::UINT32: return DirectKind::UInt32;
    case arrow::Type::UINT64: return DirectKind::UInt64;
    case arrow::Type::FLOAT: return DirectKind::Float32;
    case arrow::Type::DOUBLE: return DirectKind::Float64;
    case arrow::Type::BOOL: return DirectKind::Boolean;
    default: return DirectKind::None;
  }
}

// The buffers of a fixed-width chunk, when its layout holds them: a validity
// bitmap (absent without nulls) and the values. Anything unexpected leaves
// the chunk to the decode cache and its messages.
void describe_direct_read(const arrow::ArrayData& data, DecodeCell& cell) {
  const DirectKind kind = direct_kind(data.type->id());
  if (kind == DirectKind::None || data.buffers.size() < 2 || data.buffers[1] == nullptr) return;
  const bool has_nulls = data.GetNullCount() > 0;
  if (has_nulls && data.buffers[0] == nullptr) return;
  cell.direct = kind;
  cell.values = data.buffers[1]->data();
  cell.validity = has_nulls ? data.buffers[0]->data() : nullptr;
  cell.offset = data.offset;
}

}  // namespace

std::shared_ptr<NativeSourceView> NativeSourceView::from_record_batches_with_schema(
    std::shared_ptr<arrow::Schema> schema, std::vector<std::shared_ptr<arrow::RecordBatch>> batches) {
  auto view = std::make_shared<NativeSourceView>();
  view->schema = schema != nullptr ? std::move(schema) : arrow::schema(arrow::FieldVector{});
  for (std::shared_ptr<arrow::RecordBatch>& batch : batches) {
    if (batch == nullptr || batch->num_rows() == 0) continue;
    view->batch_start_rows.push_back(view->total_rows);
    view->total_rows += static_cast<std::size_t>(batch->num_rows());
    view->batches.push_back(std::move(batch));
  }
  const arrow::Schema* names_from = view->schema.get();
  if (names_from->num_fields() == 0 && !view->batches.empty()) {
    names_from = view->batches.front()->schema().get();
  }
  view->slot_names.reserve(static_cast<std::size_t>(names_from->num_fields()));
  for (const std::shared_ptr<arrow::Field>& field : names_from->fields()) {
    view->slot_names.push_back(field->name());
  }
  view->decode_cache.resize(view->batches.size());
  for (std::size_t batch = 0; batch < view->batches.size(); ++batch) {
    std::vector<DecodeCell>& cells = view->decode_cache[batch];
    cells.resize(view->slot_names.size());
    const arrow::RecordBatch& record_batch = *view->batches[batch];
    const std::size_t columns =
        std::min(cells.size(), static_cast<std::size_t>(record_batch.num_columns()));
    for (std::size_t slot = 0; slot < columns; ++slot) {
      describe_direct_read(*record_batch.column_data(static_cast<int>(slot)), cells[slot]);
    }
  }
  return view;
}

Result<BatchRowLocation> NativeSourceView::batch_row_location(std::size_t row) const {
  if (row >= total_rows) return fail("row index out of range: " + text(row));
  auto after = std::upper_bound(batch_start_rows.begin(), batch_start_rows.end(), row);
  const std::size_t batch = static_cast<std::size_t>(after - batch_start_rows.begin()) - 1;
  if (batch >= batch_start_rows.size()) return fail("batch index out of range: " + text(batch));
  return BatchRowLocation{batch, row - batch_start_rows[batch]};
}

bool NativeSourceView::every_batch_has_slot(std::size_t slot) const {
  if (slot >= declared_slot_count()) return false;
  for (const std::shared_ptr<arrow::RecordBatch>& batch : batches) {
    if (slot >= static_cast<std::size_t>(batch->num_columns())) return false;
  }
  return true;
}

bool NativeSourceView::locate_hint(std::size_t row) const {
  if (row >= total_rows) return false;
  auto after = std::upper_bound(batch_start_rows.begin(), batch_start_rows.end(), row);
  const std::size_t batch = static_cast<std::size_t>(after - batch_start_rows.begin()) - 1;
  if (batch >= batches.size() || batch >= decode_cache.size()) return false;
  const std::size_t next_start =
      batch + 1 < batch_start_rows.size() ? batch_start_rows[batch + 1] : total_rows;
  hint_batch_ = batch;
  hint_start_ = batch_start_rows[batch];
  hint_rows_ = next_start - hint_start_;
  return true;
}

Result<BatchRowLocation> NativeSourceView::cell_location(std::size_t row, std::size_t slot) const {
  if (slot >= declared_slot_count()) return fail("source slot index out of range: " + text(slot));
  VARNEL_TRY(BatchRowLocation location, batch_row_location(row));
  if (location.batch >= batches.size()) {
    return fail("source batch index out of range: " + text(location.batch));
  }
  if (slot >= static_cast<std::size_t>(batches[location.batch]->num_columns())) {
    return fail("source slot index out of range: " + text(slot));
  }
  return location;
}

Status NativeSourceView::validate_cell_location(std::size_t row, std::size_t slot) const {
  VARNEL_CHECK(cell_location(row, slot));
  return ok();
}

Result<std::shared_ptr<arrow::Array>> NativeSourceView::array_at(std::size_t row,
                                                                 std::size_t slot) const {
  VARNEL_TRY(BatchRowLocation location, cell_location(row, slot));
  return batches[location.batch]->column(static_cast<int>(slot));
}

Result<const ScalarValue*> NativeSourceView::value_at(std::size_t row, std::size_t slot) const {
  if (slot >= declared_slot_count()) {
    return fail("source slot index " + text(slot) + " out of range for declared slot count " +
                text(declared_slot_count()));
  }
  VARNEL_TRY(BatchRowLocation location, batch_row_location(row));
  if (location.batch >= batches.size()) {
    return fail("batch index out of range: " + text(location.batch));
  }
  return decoded_value(location, slot, row);
}

Result<const ScalarValue*> NativeSourceView::decoded_value(BatchRowLocation location,
                                                           std::size_t slot,
                                                           std::size_t row) const {
  if (location.batch >= decode_cache.size() || slot >= decode_cache[location.batch].size()) {
    return fail("slot index out of range: " + text(slot));
  }
  DecodeCell& cell = decode_cache[location.batch][slot];
  if (!cell.decoded) {
    const arrow::RecordBatch& batch = *batches[location.batch];
    if (slot >= static_cast<std::size_t>(batch.num_columns())) {
      cell.decoded.emplace(fail("slot index out of range: " + text(slot)));
    } else {
      Result<std::vector<ScalarValue>> values =
          decode_slot_values_from_array(*batch.column(static_cast<int>(slot)), interrupt_poll);
      // An interrupted decode is no property of the chunk: nothing is kept.
      if (!values && values.error() == kInterruptedMessage) return fail(std::move(values).error());
      cell.decoded.emplace(std::move(values));
    }
  }
  const Result<std::vector<ScalarValue>>& decoded = *cell.decoded;
  if (!decoded) return fail(decoded.error());
  if (location.local_row >= decoded->size()) return fail("row index out of range: " + text(row));
  return &(*decoded)[location.local_row];
}

}  // namespace varnel
