// OutputBuilderAccumulator: the rows one output target has received, kept
// column by column, and OutputBuilders, the accumulators of one execution.
//
// The column set is either declared by the execution plan (the target's
// projected columns, in that order) or, for an undeclared target, grows
// with the visible columns of the rows as they arrive; a column that
// appears late reads Null for the rows before it. Output column names match
// ASCII case-insensitively when shaping; an output column that is bound to
// a source column records the source field, and every later source column
// arriving under that name must have the same type, nullability and
// metadata.
//
// Invariants: columns() and the column buffers are parallel, and every
// buffer holds row_count() values once a row is committed or abandoned. The accumulator holds the source registry,
// so the source cells its buffers refer to stay readable until the export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/dataset_options.h"
#include "output/excluded_names.h"
#include "output/output_column_values.h"
#include "output/output_projection.h"
#include "row_view/logical_row_view.h"
#include "util/result.h"
#include "util/string_map.h"
#include "value_ref/owned_value.h"

namespace arrow {
class Field;
}

namespace varnel {

struct ExecutionSourceRegistry;

// The part of the execution plan's output handoff that concerns one target.
struct OutputHandoffTargetSpec {
  std::vector<std::string> projected_columns;
  RenameMap rename_map;  // source name -> output name
  std::vector<std::pair<std::string, std::string>> type_expectations;  // column -> type text

  bool empty() const {
    return projected_columns.empty() && rename_map.empty() && type_expectations.empty();
  }
};

// A source field recorded for an output column, under the column's name.
struct RecordedSourceField {
  std::string column;
  std::shared_ptr<arrow::Field> field;
};

class OutputBuilderAccumulator {
 public:
  // An undeclared target without columns.
  explicit OutputBuilderAccumulator(std::shared_ptr<ExecutionSourceRegistry> registry);
  // From the target's part of the plan; declared when it lists columns.
  OutputBuilderAccumulator(const OutputHandoffTargetSpec& spec,
                           std::shared_ptr<ExecutionSourceRegistry> registry);

  // Adds the view's visible columns (undeclared targets only; excluded
  // names never) and records their source fields.
  Status ensure_projected_shape(const LogicalRowView& view, const ExcludedNames& excluded);

  // The row path: the caller appends one value to every column's buffer,
  // in column order, and then commits the row; a row that fails half way is
  // abandoned, which removes the values it appended.
  OutputColumnValues& column_buffer(std::size_t position) { return buffers_[position]; }
  void commit_row() { ++row_count_; }
  void abandon_row();

  // Makes room for rows more rows in every column, so that a target known to
  // receive them does not copy its buffers while growing.
  void reserve_rows(std::size_t rows);

  std::span<const std::string> columns() const { return columns_; }
  // The buffer of the column at that position.
  const OutputColumnValues& column_values(std::size_t position) const { return buffers_[position]; }
  // The buffer of the column of exactly that name (the first, for a name
  // the plan declared twice); null when there is none.
  const OutputColumnValues* buffer(std::string_view column) const;
  std::size_t row_count() const { return row_count_; }
  bool declared() const { return declared_; }
  const std::shared_ptr<ExecutionSourceRegistry>& registry() const { return registry_; }

  // The source field recorded under a name equal to column ignoring ASCII
  // case; null when none.
  std::shared_ptr<arrow::Field> source_field(std::string_view column) const;
  std::span<const RecordedSourceField> source_fields() const { return source_fields_; }
  // The source name the plan renamed to column (matched ASCII
  // case-insensitively).
  std::optional<std::string_view> reverse_rename(std::string_view column) const;
  // The plan's type expectation for exactly that column name.
  std::optional<std::string_view> type_expectation(std::string_view column) const;

 private:
  bool has_column_ignoring_ascii_case(std::string_view name) const;

  std::vector<std::string> columns_;
  std::vector<OutputColumnValues> buffers_;  // parallel to columns_
  StringSet folded_columns_;                 // ASCII lower case of columns_
  std::shared_ptr<ExecutionSourceRegistry> registry_;
  StringMap<std::string> reverse_renames_;   // ASCII lower case of the output name -> source name
  StringMap<std::string> type_expectations_;
  std::vector<RecordedSourceField> source_fields_;
  StringMap<std::size_t> source_field_index_;  // ASCII lower case of the column -> position
  std::size_t row_count_ = 0;
  bool declared_ = false;
};

// The accumulators of one execution by target name, in the order the
// targets were entered.
class OutputBuilders {
 public:
  // A repeated target name replaces the earlier accumulator in its place.
  void insert(std::string target, OutputBuilderAccumulator accumulator);

  // Exact name.
  OutputBuilderAccumulator* find(std::string_view target);
  const OutputBuilderAccumulator* find(std::string_view target) const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, OutputBuilderAccumulator>> entries_;
  StringMap<std::size_t> positions_;
};

// The declared target name equal to name after full Unicode lower-casing of
// both (the first in declared order), else name unchanged.
std::string resolve_declared_target_name(std::string_view name, std::span<const std::string> declared);

// Shapes the target's columns from view (projected as for a row) without
// appending a row.
Status ensure_output_target_shape_from_view(OutputBuilders& builders, std::string_view target,
                                            const LogicalRowView& view, const OutputProjection& first,
                                            const OutputProjection& second,
                                            const ExcludedNames& excluded);

}  // namespace varnel
