#include "value_ref/source_cell_ref.h"

#include <arrow/array.h>
#include <arrow/type.h>

#include <utility>

#include "row_cursor/native_arrow_row_cursor.h"
#include "source_registry/execution_source_registry.h"

namespace varnel {

Result<SourceCellRef> SourceCellRef::create(std::weak_ptr<ExecutionSourceRegistry> registry,
                                            SourceId source_id, std::size_t row,
                                            std::size_t slot) {
  std::shared_ptr<ExecutionSourceRegistry> live = registry.lock();
  if (live == nullptr) return fail("source registry was released before cell creation");
  VARNEL_TRY(const SourceHandle* handle, live->lookup(source_id));
  const std::shared_ptr<NativeArrowRowCursor>& cursor = handle->cursor;
  if (cursor == nullptr || cursor->view == nullptr) {
    return fail("invalid source id: " + to_string(source_id));
  }
  VARNEL_CHECK(cursor->view->validate_cell_location(row, slot));
  return SourceCellRef{std::move(registry), source_id, row, slot};
}

Result<std::shared_ptr<NativeArrowRowCursor>> SourceCellRef::cursor() const {
  std::shared_ptr<ExecutionSourceRegistry> live = registry.lock();
  if (live == nullptr) return fail(access_error("registry lookup"));
  auto handle = live->lookup(source_id);
  if (!handle || (*handle)->cursor == nullptr || (*handle)->cursor->view == nullptr) {
    return fail(access_error("registry lookup") + ": invalid source id: " + to_string(source_id));
  }
  return (*handle)->cursor;
}

Result<std::shared_ptr<arrow::Field>> SourceCellRef::field() const {
  VARNEL_TRY(std::shared_ptr<NativeArrowRowCursor> source, cursor());
  const arrow::Schema& schema = *source->view->schema;
  if (slot >= static_cast<std::size_t>(schema.num_fields())) {
    return fail("source slot index out of range: " + std::to_string(slot));
  }
  return schema.field(static_cast<int>(slot));
}

Result<std::shared_ptr<arrow::Array>> SourceCellRef::array() const {
  VARNEL_TRY(std::shared_ptr<NativeArrowRowCursor> source, cursor());
  return source->view->array_at(row, slot);
}

Result<std::size_t> SourceCellRef::batch_index() const {
  VARNEL_TRY(std::shared_ptr<NativeArrowRowCursor> source, cursor());
  VARNEL_TRY(BatchRowLocation location, source->view->batch_row_location(row));
  return location.batch;
}

Result<std::size_t> SourceCellRef::batch_local_row() const {
  VARNEL_TRY(std::shared_ptr<NativeArrowRowCursor> source, cursor());
  VARNEL_TRY(BatchRowLocation location, source->view->batch_row_location(row));
  return location.local_row;
}

std::string SourceCellRef::access_error(std::string_view operation) const {
  return "nested source cell access is unsupported for " + std::string(operation) +
         " (source_id=" + to_string(source_id) + ", row=" + std::to_string(row) +
         ", slot=" + std::to_string(slot) + ")";
}

}  // namespace varnel
