#include "runtime/source_binding.h"

#include <arrow/array/data.h>
#include <arrow/record_batch.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "row_cursor/native_arrow_row_cursor.h"
#include "source_view/slot_decode.h"
#include "util/unicode.h"
#include "value_ref/source_cell_ref.h"

namespace varnel {

Result<LogicalRowView> build_source_layout(const std::shared_ptr<ExecutionSourceRegistry>& registry,
                                           const std::shared_ptr<NativeArrowRowCursor>& cursor,
                                           const std::vector<std::string>& mutable_names) {
  VARNEL_TRY(LogicalRowView layout, build_logical_row_schema_view(registry, cursor));
  for (const std::string& name : mutable_names) VARNEL_CHECK(layout.ensure_owned_column(name));
  return layout;
}

Result<BoundSource> bind_source(const CompiledProgram& program, std::string name,
                                const std::shared_ptr<ExecutionSourceRegistry>& registry,
                                const std::shared_ptr<NativeArrowRowCursor>& cursor,
                                const std::vector<std::uint8_t>& used_slots) {
  BoundSource bound;
  VARNEL_TRY(LogicalRowView layout, build_source_layout(registry, cursor, program.mutable_names));
  bound.cursor = cursor;
  bound.view = cursor->view.get();
  bound.rows = cursor->row_count;
  bound.frame_source.registry = registry;
  bound.frame_source.cursor = cursor;
  bound.frame_source.slots.resize(program.variable_slots);
  bound.frame_source.visible.assign(program.variable_slots, 0);

  const std::span<const LogicalColumn> columns = layout.columns();
  const std::span<const std::string> keys = layout.normalized_names();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::uint32_t variable = program.variable(keys[i]);
    if (variable == kNoSlot) continue;
    const ProgramVariable& v = program.variables[variable];
    bound.frame_source.visible[v.read_slot] = 1;
    bound.frame_source.visible[v.write_slot] = 1;
    std::visit(
        [&](const auto& binding) {
          using T = std::decay_t<decltype(binding)>;
          if constexpr (std::is_same_v<T, SourceBinding>) {
            const auto column = static_cast<std::uint32_t>(binding.slot);
            bound.frame_source.slots[v.write_slot] = SlotSource{binding.source_id, column, columns[i].name};
            if (used_slots[v.write_slot] || used_slots[v.read_slot]) {
              ColumnReader reader;
              reader.slot = v.write_slot;
              reader.column = column;
              bound.readers.push_back(reader);
            }
            if (!bound.view->every_batch_has_slot(binding.slot)) bound.every_cell_present = false;
          } else if constexpr (std::is_same_v<T, OwnedBinding>) {
            (v.source_column ? bound.owned_state_slots : bound.owned_slots).push_back(v.write_slot);
          }
        },
        columns[i].binding);
  }
  for (const ProgramVariable& v : program.variables) {
    if (!v.automatic && !bound.frame_source.visible[v.read_slot]) bound.hidden_slots.push_back(v.read_slot);
    if (v.automatic && !bound.frame_source.visible[v.write_slot]) bound.hidden_slots.push_back(v.write_slot);
  }
  const std::string dataset_key = to_lower_full(name);
  for (const InVariable& in : program.in_variables) {
    if (in.dataset_key == dataset_key) bound.own_in_slot = program.variables[in.slot].read_slot;
  }
  for (const ByVariable& by : program.by_variables) {
    ByReader reader;
    if (by.variable == kNoSlot) {
      reader.kind = ByReader::Kind::EmptyName;
    } else if (std::optional<std::size_t> position =
                   layout.column_position(program.variables[by.variable].key)) {
      const LogicalColumn& column = columns[*position];
      reader.column_name = column.name;
      if (const auto* source = std::get_if<SourceBinding>(&column.binding)) {
        reader.kind = ByReader::Kind::Source;
        reader.column = static_cast<std::uint32_t>(source->slot);
      } else {
        reader.kind = ByReader::Kind::Owned;
        if (const auto* owned = std::get_if<OwnedBinding>(&column.binding)) reader.key = owned->key;
      }
    }
    bound.by.push_back(std::move(reader));
  }
  bound.name_text = ScalarValue::text(name);
  bound.name = std::move(name);
  bound.layout.emplace(std::move(layout));
  return bound;
}

void bind_batch(BoundSource& source, std::size_t row, Frame& frame) {
  const NativeSourceView& view = *source.view;
  auto after = std::upper_bound(view.batch_start_rows.begin(), view.batch_start_rows.end(), row);
  const auto batch = static_cast<std::size_t>(after - view.batch_start_rows.begin()) - 1;
  source.batch = batch;
  source.batch_start = view.batch_start_rows[batch];
  source.batch_end = batch + 1 < view.batch_start_rows.size() ? view.batch_start_rows[batch + 1] : view.total_rows;
  const arrow::RecordBatch& record_batch = *view.batches[batch];
  // Cleared, not replaced: the lists keep their capacity from batch to batch.
  BatchReaders& readers = source.batch_readers;
  readers.numbers.clear();
  readers.integers.clear();
  readers.fixed.clear();
  readers.decoded.clear();
  readers.states.clear();
  for (const ColumnReader& reader : source.readers) {
    SlotState state = SlotState::SourceError;
    if (reader.column < static_cast<std::size_t>(record_batch.num_columns()) &&
        reader.column < view.decode_cache[batch].size()) {
      const DecodeCell& cell = view.decode_cache[batch][reader.column];
      if (is_source_backed_nested_type(*record_batch.column_data(static_cast<int>(reader.column))->type)) {
        state = SlotState::SourceCell;
      } else if (cell.direct != DirectKind::None) {
        const FixedWidthCells cells{reader.slot, cell.direct, cell.validity, cell.values, cell.offset};
        if (cell.direct == DirectKind::Float64) {
          readers.numbers.push_back(cells);
        } else if (cell.direct == DirectKind::Int64) {
          readers.integers.push_back(cells);
        } else {
          readers.fixed.push_back(cells);
        }
        state = SlotState::Value;
      } else if (Result<const ScalarValue*> first =
                     view.decoded_value(BatchRowLocation{batch, 0}, reader.column, source.batch_start)) {
        readers.decoded.push_back(DecodedCells{reader.slot, *first});
        state = SlotState::Value;
      }
    }
    if (state == SlotState::Value) {
      frame.states[reader.slot] = SlotState::Value;
    } else {
      readers.states.push_back(StateCells{reader.slot, state});
    }
  }
}

namespace {

// Whether two plain values differ, when no rule of the equality can fail or
// differ for them: numbers and missing values (as 0), texts byte for byte.
std::uint8_t plain_change(const ScalarValue& previous, const ScalarValue& current) {
  auto number = [](const ScalarValue& value, double& out) {
    if (value.is(ScalarKind::Number)) {
      out = value.as_number();
      return true;
    }
    if (value.is(ScalarKind::Integer)) {
      constexpr std::int64_t kExactLimit = std::int64_t{1} << 53;
      const std::int64_t integer = value.as_integer();
      out = static_cast<double>(integer);
      return integer >= -kExactLimit && integer <= kExactLimit;
    }
    out = 0.0;
    return value.is_null();
  };
  double a;
  double b;
  if (number(previous, a) && number(current, b)) {
    const bool equal = a == b || std::fabs(a - b) < 2.220446049250313e-16;
    return equal ? 0 : 1;
  }
  if (previous.is(ScalarKind::Text) && current.is(ScalarKind::Text)) return previous.text() == current.text() ? 0 : 1;
  return 2;
}

}  // namespace

void find_by_changes(const CompiledProgram& program, BoundSource& source) {
  source.by_changes.assign(program.by_variables.size(), {});
  if (!source.every_cell_present) return;
  const NativeSourceView& view = *source.view;
  for (std::size_t i = 0; i < program.by_variables.size(); ++i) {
    const ByVariable& by = program.by_variables[i];
    const ByReader& reader = source.by[i];
    if (reader.kind != ByReader::Kind::Source || program.variables[by.variable].automatic) continue;
    const bool retained = std::ranges::any_of(
        program.retained, [&](const RetainedVariable& retained) { return retained.variable == by.variable; });
    if (retained) continue;
    std::vector<std::uint8_t>& changes = source.by_changes[i];
    changes.assign(source.rows + 1, 2);
    ScalarValue previous;
    ScalarValue scratch;
    bool have_previous = false;
    for (std::size_t batch = 0; batch < view.batches.size(); ++batch) {
      const std::size_t start = view.batch_start_rows[batch];
      const std::size_t rows = static_cast<std::size_t>(view.batches[batch]->num_rows());
      const DecodeCell& cell = view.decode_cache[batch][reader.column];
      const ScalarValue* decoded = nullptr;
      if (cell.direct == DirectKind::None) {
        if (is_source_backed_nested_type(*view.batches[batch]->column_data(static_cast<int>(reader.column))->type)) {
          have_previous = false;
          continue;
        }
        Result<const ScalarValue*> first = view.decoded_value(BatchRowLocation{batch, 0}, reader.column, start);
        if (!first) {
          have_previous = false;
          continue;
        }
        decoded = *first;
      }
      if (cell.direct == DirectKind::Int64 || cell.direct == DirectKind::Float64) {
        // Fixed-width numbers compare as their values; a missing one as 0.
        // An integer beyond 2^53 is left to the full comparison.
        double last = 0.0;
        bool last_known = false;
        if (have_previous) {
          if (previous.is_null()) {
            last_known = true;
          } else if (previous.is(ScalarKind::Number)) {
            last = previous.as_number();
            last_known = true;
          }
        }
        for (std::size_t local = 0; local < rows; ++local) {
          const auto index = cell.offset + static_cast<std::int64_t>(local);
          double number = 0.0;
          bool known = true;
          if (cell.validity == nullptr || ((cell.validity[index >> 3] >> (index & 7)) & 1) != 0) {
            if (cell.direct == DirectKind::Float64) {
              std::memcpy(&number, cell.values + index * 8, 8);
            } else {
              std::int64_t integer;
              std::memcpy(&integer, cell.values + index * 8, 8);
              number = static_cast<double>(integer);
              known = integer >= -(std::int64_t{1} << 53) && integer <= (std::int64_t{1} << 53);
            }
          }
          if (have_previous && last_known && known) {
            const bool equal = last == number || std::fabs(last - number) < 2.220446049250313e-16;
            changes[start + local] = equal ? 0 : 1;
          }
          last = number;
          last_known = known;
          have_previous = true;
        }
        // The full comparison of the next batch starts from this last value.
        if (have_previous) {
          if (last_known) {
            previous.assign_number(last);
          } else {
            previous.assign_integer(0);
            have_previous = false;
          }
        }
        continue;
      }
      for (std::size_t local = 0; local < rows; ++local) {
        const ScalarValue* value = decoded != nullptr ? &decoded[local] : &scratch;
        if (decoded == nullptr) {
          const auto index = cell.offset + static_cast<std::int64_t>(local);
          if (cell.validity != nullptr && ((cell.validity[index >> 3] >> (index & 7)) & 1) == 0) {
            scratch.assign_null();
          } else {
            read_direct_value(cell.direct, cell.values, index, scratch);
          }
        }
        if (have_previous) changes[start + local] = plain_change(previous, *value);
        previous = *value;
        have_previous = true;
      }
    }
  }
}

Result<OtherRowValue> source_value_at(const BoundSource& source, std::size_t row, std::uint32_t column,
                                      std::string_view column_name, ScalarValue& scratch,
                                      std::string_view operation) {
  OtherRowValue result;
  if (const ScalarValue* ready = source.view->decoded_value_if_ready(row, column, &scratch)) {
    result.value = ready;
    return result;
  }
  Result<SourceValueRef> value = source.cursor->source_value_at_slot(row, column);
  if (!value) {
    return fail(to_string(LogicalRowError{InvalidSourceBinding{
        *source.cursor->source_id, column, std::string(column_name), std::move(value).error()}}));
  }
  if (value->is_cell()) {
    result.nested = true;
    result.message = value->cell_ref().access_error(operation);
    return result;
  }
  result.value = &value->scalar_value();
  return result;
}

std::optional<std::string> other_row_layout_error(const BoundSource& source, std::size_t row) {
  if (source.every_cell_present) return std::nullopt;
  for (const LogicalColumn& column : source.layout->columns()) {
    const auto* binding = std::get_if<SourceBinding>(&column.binding);
    if (binding == nullptr) continue;
    Status located = source.view->validate_cell_location(row, binding->slot);
    if (!located) {
      return to_string(
          LogicalRowError{InvalidSourceBinding{binding->source_id, binding->slot, column.name, located.error()}});
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> offset_row_index(std::size_t current, std::int64_t offset,
                                            std::size_t row_count) {
  // Exact in 128 bits: no offset, however large, wraps around to a row.
  const __int128 row = static_cast<__int128>(current) + offset;
  if (row < 0 || row >= static_cast<__int128>(row_count)) return std::nullopt;
  return static_cast<std::size_t>(row);
}

Result<std::optional<ScalarValue>> value_on_other_row(const BoundSource& source, std::size_t row,
                                                      std::string_view name, std::int64_t offset) {
  // A layout without source columns has no rows to read.
  if (source.layout->cursors().empty()) return std::optional<ScalarValue>();
  const std::optional<std::size_t> target = offset_row_index(row, offset, source.rows);
  if (!target) return std::optional<ScalarValue>();
  const std::size_t other = *target;
  if (std::optional<std::string> error = other_row_layout_error(source, other)) return fail(std::move(*error));
  VARNEL_TRY(std::string key, normalize_logical_name(name));
  std::optional<std::size_t> position = source.layout->column_position(key);
  if (!position) return std::optional<ScalarValue>();
  const LogicalColumn& column = source.layout->columns()[*position];
  if (const auto* owned = std::get_if<OwnedBinding>(&column.binding)) {
    return fail(to_string(LogicalRowError{OwnedValueMissing{column.name, owned->key}}));
  }
  if (const auto* automatic = std::get_if<AutomaticBinding>(&column.binding)) {
    return fail(to_string(LogicalRowError{AutomaticValueMissing{column.name, automatic->key}}));
  }
  const auto& binding = std::get<SourceBinding>(column.binding);
  ScalarValue scratch;
  VARNEL_TRY(OtherRowValue cell, source_value_at(source, other, static_cast<std::uint32_t>(binding.slot),
                                                 column.name, scratch, "shift()"));
  if (cell.nested) {
    return fail("complex access is unsupported for column '" + std::string(name) +
                "' during shift(): " + cell.message);
  }
  return std::optional<ScalarValue>(*cell.value);
}

}  // namespace varnel
