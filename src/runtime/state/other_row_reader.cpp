#include "runtime/state/other_row_reader.h"

#include <string>
#include <variant>

#include "row_cursor/native_arrow_row_cursor.h"
#include "row_view/logical_row_view.h"
#include "runtime/state/eval_runtime_state.h"
#include "util/name_table.h"
#include "util/unicode.h"

namespace varnel {
namespace {

constexpr std::string_view kShiftOperation = "shift()";

// The row count every source of the view has: a row below it is a row of
// each of them. Nothing for a view without sources.
std::optional<std::size_t> shared_row_count(const LogicalRowView& view) {
  std::optional<std::size_t> rows;
  for (const std::shared_ptr<NativeArrowRowCursor>& cursor : view.cursors()) {
    if (cursor == nullptr) continue;
    if (!rows || cursor->row_count < *rows) rows = cursor->row_count;
  }
  return rows;
}

Result<std::optional<ScalarValue>> copy_resolved(const ResolvedValue& resolved, std::string_view name) {
  if (const auto* source = std::get_if<ResolvedSourceValue>(&resolved)) return *source->value;
  if (const auto* cell = std::get_if<ResolvedSourceCell>(&resolved)) {
    return fail("complex access is unsupported for column '" + std::string(name) +
                "' during shift(): " + cell->cell.access_error(kShiftOperation));
  }
  const OwnedValue* owned = std::holds_alternative<ResolvedOwned>(resolved)
                                ? std::get<ResolvedOwned>(resolved).value
                                : std::get<ResolvedAutomatic>(resolved).value;
  VARNEL_TRY(const ScalarValue* scalar, owned->as_scalar());
  return *scalar;
}

// The general path: a view of the layout positioned on the row, resolving
// the name in full. It reports every error the direct read cannot.
Result<std::optional<ScalarValue>> read_through_snapshot(const LogicalRowView& view, std::size_t row,
                                                         std::string_view name) {
  LogicalRowResult<LogicalRowView> snapshot = view.for_row_index(row);
  if (!snapshot) return fail(to_string(snapshot.error()));
  LogicalRowResult<std::optional<ResolvedValue>> resolved = snapshot->resolve(name);
  if (!resolved) return fail(to_string(resolved.error()));
  if (!*resolved) return std::optional<ScalarValue>();
  return copy_resolved(**resolved, name);
}

Result<std::optional<ScalarValue>> read_for_reader(const void* runtime, std::string_view name,
                                                   std::int64_t offset) {
  return read_other_row_value(*static_cast<const EvalRuntimeState*>(runtime), name, offset);
}

}  // namespace

std::optional<std::size_t> offset_row_index(std::size_t current, std::int64_t offset,
                                            std::size_t row_count) {
  // Exact in 128 bits: no offset, however large, wraps around to a row.
  const __int128 row = static_cast<__int128>(current) + offset;
  if (row < 0 || row >= static_cast<__int128>(row_count)) return std::nullopt;
  return static_cast<std::size_t>(row);
}

Result<std::optional<ScalarValue>> read_other_row_value(const EvalRuntimeState& state,
                                                        std::string_view name, std::int64_t offset) {
  if (!state.row_view) return fail("logical row view is required for shift() variable lookup");
  const LogicalRowView& view = *state.row_view;
  const std::optional<std::size_t> rows = shared_row_count(view);
  if (!rows) return std::optional<ScalarValue>();
  const std::optional<std::size_t> row = offset_row_index(state.current_row_index, offset, *rows);
  if (!row) return std::optional<ScalarValue>();

  // The direct read: a source column's cell on that row, without building a
  // positioned view. It answers only where the positioned view could not
  // fail (every source cell exists on every row) and holds the cell decoded
  // or at hand; the general path answers the rest.
  if (view.every_source_cell_present() && view.names() != nullptr) {
    const std::string key = normalize_key(name);
    if (!key.empty()) {
      const std::uint32_t id = view.names()->find(NameKey::of(key));
      if (id == NameTable::kNone) return std::optional<ScalarValue>();
      const std::optional<std::size_t> position = view.column_position_id(id);
      if (!position) return std::optional<ScalarValue>();
      if (const auto* source = std::get_if<SourceBinding>(&view.columns()[*position].binding)) {
        ScalarValue scratch;
        if (const ScalarValue* value = view.ready_source_scalar_at(*source, *row, &scratch)) {
          return std::optional<ScalarValue>(*value);
        }
      }
    }
  }
  return read_through_snapshot(view, *row, name);
}

OtherRowReader other_row_reader(const EvalRuntimeState& state) {
  return OtherRowReader{read_for_reader, &state};
}

}  // namespace varnel
