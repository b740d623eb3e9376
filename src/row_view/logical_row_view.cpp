#include "row_view/logical_row_view.h"

#include <arrow/type.h>

#include <utility>

#include "row_cursor/native_arrow_row_cursor.h"
#include "source_registry/execution_source_registry.h"
#include "util/unicode.h"

namespace varnel {

namespace {

constexpr const char* kEmptyLogicalName = "logical name must not be empty";

// The visible index together with the normalised names it was built from.
struct ValidatedColumns {
  StringMap<std::size_t> index;
  std::vector<std::string> normalized_names;
};

LogicalRowResult<ValidatedColumns> validate_column_list(std::span<const LogicalColumn> columns) {
  ValidatedColumns validated;
  validated.index.reserve(columns.size());
  validated.normalized_names.reserve(columns.size());
  for (std::size_t position = 0; position < columns.size(); ++position) {
    const LogicalColumn& column = columns[position];
    VARNEL_TRY(std::string normalized, normalize_logical_name(column.name));
    auto [it, inserted] = validated.index.try_emplace(normalized, position);
    if (!inserted) {
      return std::unexpected(
          LogicalNameCollision{normalized, columns[it->second].name, column.name});
    }
    if (const auto* owned = std::get_if<OwnedBinding>(&column.binding)) {
      VARNEL_CHECK(validate_binding_name(column.name, owned->key));
    } else if (const auto* automatic = std::get_if<AutomaticBinding>(&column.binding)) {
      VARNEL_CHECK(validate_binding_name(column.name, automatic->key));
    }
    validated.normalized_names.push_back(std::move(normalized));
  }
  return validated;
}

std::string invalid_source_id_reason(SourceId id) {
  return to_string(SourceRegistryError{UnknownSourceError{id}});
}

}  // namespace

LogicalRowResult<std::string> normalize_logical_name(std::string_view name) {
  std::string normalized = normalize_key(name);
  if (normalized.empty()) {
    return std::unexpected(InvalidLogicalAlias{std::string(name), kEmptyLogicalName});
  }
  return normalized;
}

LogicalRowStatus validate_binding_name(std::string_view logical_name, std::string_view key) {
  std::string normalized = normalize_key(key);
  if (normalized.empty()) {
    return std::unexpected(InvalidBindingName{std::string(logical_name), std::string(key),
                                              "binding name must not be empty"});
  }
  if (normalized != key) {
    return std::unexpected(InvalidBindingName{std::string(logical_name), std::string(key),
                                              "binding name must already be normalized"});
  }
  return {};
}

LogicalRowResult<StringMap<std::size_t>> validate_columns(std::span<const LogicalColumn> columns) {
  VARNEL_TRY(ValidatedColumns validated, validate_column_list(columns));
  return std::move(validated.index);
}

LogicalRowError invalid_source(std::string_view name, SourceId source_id, std::size_t slot,
                               std::string reason) {
  return InvalidSourceBinding{source_id, slot, std::string(name), std::move(reason)};
}

LogicalRowResult<LogicalRowView> LogicalRowView::from_schema(
    std::vector<LogicalColumn> columns, std::shared_ptr<ExecutionSourceRegistry> registry) {
  VARNEL_TRY(ValidatedColumns validated, validate_column_list(columns));

  LogicalRowView view;
  view.column_fields_.resize(columns.size());
  for (std::size_t position = 0; position < columns.size(); ++position) {
    const LogicalColumn& column = columns[position];
    if (const auto* owned = std::get_if<OwnedBinding>(&column.binding)) {
      VARNEL_CHECK(validate_binding_name(column.name, owned->key));
      continue;
    }
    if (const auto* automatic = std::get_if<AutomaticBinding>(&column.binding)) {
      VARNEL_CHECK(validate_binding_name(column.name, automatic->key));
      continue;
    }
    const auto& source = std::get<SourceBinding>(column.binding);
    const std::size_t id = source.source_id.value;
    auto fail_source = [&](std::string reason) {
      return std::unexpected(
          invalid_source(column.name, source.source_id, source.slot, std::move(reason)));
    };
    if (id >= view.cursors_.size() || view.cursors_[id] == nullptr) {
      if (registry == nullptr || id >= registry->handle_count()) {
        return fail_source(invalid_source_id_reason(source.source_id));
      }
      std::shared_ptr<NativeArrowRowCursor> cursor = registry->handles[id].cursor;
      if (cursor == nullptr) return fail_source("source cursor is not available");
      Status assigned = cursor->assign_source_id(source.source_id);
      if (!assigned) return fail_source(std::move(assigned).error());
      assigned = cursor->assign_source_registry(registry);
      if (!assigned) return fail_source(std::move(assigned).error());
      if (view.cursors_.size() <= id) view.cursors_.resize(id + 1);
      view.cursors_[id] = std::move(cursor);
    }
    const NativeArrowRowCursor& cursor = *view.cursors_[id];
    const arrow::Schema* schema = cursor.view != nullptr ? cursor.view->schema.get() : nullptr;
    if (schema == nullptr || source.slot >= static_cast<std::size_t>(schema->num_fields())) {
      return fail_source("source field is not available");
    }
    view.column_fields_[position] = schema->field(static_cast<int>(source.slot));
  }

  view.columns_ = std::move(columns);
  view.normalized_names_ = std::move(validated.normalized_names);
  view.visible_index_ = std::move(validated.index);
  view.registry_ = std::move(registry);
  return view;
}

std::vector<VisibleColumn> LogicalRowView::visible_columns() const {
  std::vector<VisibleColumn> visible;
  visible.reserve(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    visible.push_back(VisibleColumn{columns_[i].name, &columns_[i].binding, &column_fields_[i]});
  }
  return visible;
}

std::optional<std::size_t> LogicalRowView::column_position(std::string_view key) const {
  auto it = visible_index_.find(key);
  if (it == visible_index_.end()) return std::nullopt;
  return it->second;
}

LogicalRowStatus LogicalRowView::ensure_owned_column(std::string_view name) {
  VARNEL_TRY(std::string key, normalize_logical_name(name));
  if (visible_index_.contains(key)) return {};
  if (projected_) return std::unexpected(LogicalColumnNotWritable{std::string(name)});
  const std::size_t position = columns_.size();
  columns_.push_back(LogicalColumn{std::string(trim_unicode_white_space(name)), OwnedBinding{key}});
  column_fields_.emplace_back();
  visible_index_.emplace(key, position);
  normalized_names_.push_back(std::move(key));
  return {};
}

LogicalRowStatus LogicalRowView::project_columns(std::span<const std::string> keep,
                                                 std::span<const std::string> drop,
                                                 std::span<const RenameEntry> rename) {
  if (keep.empty() && drop.empty() && rename.empty()) {
    projected_ = true;
    return {};
  }
  auto listed = [](std::span<const std::string> names, std::string_view name) {
    for (const std::string& entry : names) {
      if (ascii_iequals(entry, name)) return true;
    }
    return false;
  };

  std::vector<LogicalColumn> columns;
  std::vector<std::shared_ptr<arrow::Field>> fields;
  for (std::size_t position = 0; position < columns_.size(); ++position) {
    const LogicalColumn& column = columns_[position];
    if (!keep.empty() && !listed(keep, column.name)) continue;
    if (listed(drop, column.name)) continue;
    std::string_view new_name = column.name;
    for (const RenameEntry& entry : rename) {
      if (ascii_iequals(entry.from, column.name)) {
        new_name = entry.to;
        break;
      }
    }
    columns.push_back(LogicalColumn{std::string(new_name), column.binding});
    fields.push_back(column_fields_[position]);
  }

  VARNEL_TRY(ValidatedColumns validated, validate_column_list(columns));

  columns_ = std::move(columns);
  normalized_names_ = std::move(validated.normalized_names);
  column_fields_ = std::move(fields);
  visible_index_ = std::move(validated.index);
  projected_ = true;
  return {};
}

Result<LogicalRowView> build_logical_row_schema_view(
    const std::shared_ptr<ExecutionSourceRegistry>& registry,
    const std::shared_ptr<NativeArrowRowCursor>& cursor) {
  if (cursor == nullptr || !cursor->source_id) {
    return fail("source cursor is not registered in an execution registry");
  }
  std::vector<LogicalColumn> columns;
  columns.reserve(cursor->slot_names.size());
  for (std::size_t slot = 0; slot < cursor->slot_names.size(); ++slot) {
    columns.push_back(LogicalColumn{cursor->slot_names[slot], SourceBinding{*cursor->source_id, slot}});
  }
  VARNEL_TRY(LogicalRowView view, LogicalRowView::from_schema(std::move(columns), registry));
  return view;
}

}  // namespace varnel
