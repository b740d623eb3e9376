/*
 * Collects, per output target, the column list and one value buffer per column that rows are
 * written into, plus lookups for recorded source fields, reverse renames and type expectations. A
 * declared accumulator takes its columns from the plan's spec; an undeclared one grows in
 * ensure_projected_shape, giving each new column enough Nulls to match the rows already committed.
 * Shaping, source-field and rename lookups use ASCII lower-cased keys, while buffer() and
 * type_expectation() match names exactly. OutputBuilders keeps accumulators in insertion order
 * with a name-to-position index, and ensure_output_target_shape_from_view projects a view and
 * shapes the named target without adding a row.
 */
#include "output/output_builder.h"

#include <utility>

#include "output/source_backed_column.h"
#include "util/unicode.h"

namespace varnel {

OutputBuilderAccumulator::OutputBuilderAccumulator(std::shared_ptr<ExecutionSourceRegistry> registry)
    : registry_(std::move(registry)) {}

OutputBuilderAccumulator::OutputBuilderAccumulator(const OutputHandoffTargetSpec& spec,
                                                   std::shared_ptr<ExecutionSourceRegistry> registry)
    : registry_(std::move(registry)) {
  // A plan that lists a column twice gets it twice, each with its own
  // buffer: sharing one would put two values per row into it.
  columns_ = spec.projected_columns;
  buffers_.resize(columns_.size());
  for (const std::string& column : columns_) folded_columns_.insert(ascii_lower(column));
  for (const auto& [source, output] : spec.rename_map) {
    // Keys are folded, so when two source names are renamed to outputs that differ only in ASCII
    // case, the pair iterated last wins.
    reverse_renames_.insert_or_assign(ascii_lower(output), source);
  }
  for (const auto& [column, type] : spec.type_expectations) {
    // Keys stay exact, not folded; a column listed twice keeps the type text of its last pair.
    type_expectations_.insert_or_assign(column, type);
  }
  // Only a non-empty column list makes the target declared; a spec holding only renames or type
  // expectations still lets columns grow from the rows.
  declared_ = !columns_.empty();
}

bool OutputBuilderAccumulator::has_column_ignoring_ascii_case(std::string_view name) const {
  return folded_columns_.contains(ascii_lower(name));
}

const OutputColumnValues* OutputBuilderAccumulator::buffer(std::string_view column) const {
  // A linear scan with exact comparison, so a name the plan listed twice yields its first buffer.
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] == column) return &buffers_[i];
  }
  return nullptr;
}

std::shared_ptr<arrow::Field> OutputBuilderAccumulator::source_field(std::string_view column) const {
  auto it = source_field_index_.find(ascii_lower(column));
  if (it == source_field_index_.end()) return nullptr;
  return source_fields_[it->second].field;
}

std::optional<std::string_view> OutputBuilderAccumulator::reverse_rename(std::string_view column) const {
  auto it = reverse_renames_.find(ascii_lower(column));
  if (it == reverse_renames_.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::optional<std::string_view> OutputBuilderAccumulator::type_expectation(std::string_view column) const {
  auto it = type_expectations_.find(column);
  if (it == type_expectations_.end()) return std::nullopt;
  return std::string_view(it->second);
}

Status OutputBuilderAccumulator::ensure_projected_shape(const LogicalRowView& view,
                                                        const ExcludedNames& excluded) {
  const std::span<const LogicalColumn> visible = view.columns();
  const std::span<const std::shared_ptr<arrow::Field>> fields = view.column_fields();
  for (std::size_t i = 0; i < visible.size(); ++i) {
    const std::string& name = visible[i].name;
    // Exclusion is tested on the exact visible name, before folding.
    if (excluded.contains(name)) continue;
    std::string folded = ascii_lower(name);
    // A declared target never gains columns here, but the source-field recording below still runs
    // for every visible name, including names outside the declared list.
    if (!declared_ && !folded_columns_.contains(folded)) {
      columns_.push_back(name);
      // The new buffer starts with one Null per committed row: a column first seen after 5 rows
      // holds 5 Nulls, keeping every buffer at row_count_.
      buffers_.emplace_back().append_nulls(row_count_);
      folded_columns_.insert(folded);
    }
    const std::shared_ptr<arrow::Field>& field = fields[i];
    // A visible column without a source field records nothing and is not checked against earlier
    // fields.
    if (field == nullptr) continue;
    auto recorded = source_field_index_.find(folded);
    if (recorded == source_field_index_.end()) {
      source_field_index_.emplace(std::move(folded), source_fields_.size());
      source_fields_.push_back(RecordedSourceField{name, field});
      continue;
    }
    // The first field recorded under a folded name is the reference: "Price" and later "PRICE"
    // share one entry and must have the same shape.
    if (!same_field_shape(*source_fields_[recorded->second].field, *field)) {
      return fail("output column '" + name + "' has incompatible source field ownership");
    }
  }
  return ok();
}

void OutputBuilderAccumulator::abandon_row() {
  // A half-written row would shift every later row of the columns it
  // reached against the others.
  for (OutputColumnValues& buffer : buffers_) {
    // Only buffers the failed row reached are longer than row_count_; the others are left as they
    // are.
    if (buffer.size() > row_count_) buffer.truncate(row_count_);
  }
}

void OutputBuilders::insert(std::string target, OutputBuilderAccumulator accumulator) {
  auto it = positions_.find(target);
  if (it != positions_.end()) {
    // Replacing keeps the earlier position and key, so iteration order is unchanged.
    entries_[it->second].second = std::move(accumulator);
    return;
  }
  positions_.emplace(target, entries_.size());
  entries_.emplace_back(std::move(target), std::move(accumulator));
}

OutputBuilderAccumulator* OutputBuilders::find(std::string_view target) {
  auto it = positions_.find(target);
  return it == positions_.end() ? nullptr : &entries_[it->second].second;
}

const OutputBuilderAccumulator* OutputBuilders::find(std::string_view target) const {
  auto it = positions_.find(target);
  return it == positions_.end() ? nullptr : &entries_[it->second].second;
}

void OutputBuilderAccumulator::reserve_rows(std::size_t rows) {
  // The target is counted from the committed rows, so reserving 100 after 50 committed rows asks
  // every buffer for room for 150.
  for (OutputColumnValues& buffer : buffers_) buffer.reserve(row_count_ + rows);
}

std::string resolve_declared_target_name(std::string_view name, std::span<const std::string> declared) {
  // Routing resolves a name for every row it writes: ASCII names compare
  // without building lower-cased copies. A non-ASCII name may still lower
  // to ASCII (the Kelvin sign lowers to "k"), so only two ASCII names take
  // the short way.
  const bool ascii_name = is_ascii(name);
  // Computed lazily, at most once per call, and only if some candidate needs full lower-casing.
  std::optional<std::string> lowered_name;
  for (const std::string& candidate : declared) {
    if (ascii_name && is_ascii(candidate)) {
      // Returns the declared spelling: "ID" against declared "id" yields "id".
      if (ascii_iequals(candidate, name)) return candidate;
      continue;
    }
    if (!lowered_name) lowered_name = to_lower_full(name);
    if (to_lower_full(candidate) == *lowered_name) return candidate;
  }
  // No match hands back the name as it was given.
  return std::string(name);
}

Status ensure_output_target_shape_from_view(OutputBuilders& builders, std::string_view target,
                                            const LogicalRowView& view, const OutputProjection& first,
                                            const OutputProjection& second,
                                            const ExcludedNames& excluded) {
  // A projection failure is returned before the target is looked up.
  VARNEL_TRY(ProjectedView projected, project_output_view(view, first, second));
  OutputBuilderAccumulator* accumulator = builders.find(target);
  // The target must already have been inserted into builders; this function never creates one.
  if (accumulator == nullptr) return fail("output target is not declared: " + std::string(target));
  return accumulator->ensure_projected_shape(projected.view(), excluded);
}

}  // namespace varnel
