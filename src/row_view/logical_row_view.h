// LogicalRowView: the name space of a row as the program sees it, as a
// layout. An ordered list of visible columns, each bound to a column of an
// input source, to an owned value (a variable the program writes) or to an
// automatic value (a value the runtime maintains). The values themselves
// live in the compiled program's frame (program/frame.h); the view decides
// which names a row shows, in which order, and how KEEP, DROP and RENAME
// reshape them, and it is built when a source is opened and when an output
// target's projection is worked out, never per row.
//
// Names. Every key of the visible index is the normalised logical name:
// Unicode White_Space trimmed, then full Unicode upper case; an empty
// result is an error. The column list keeps names as written.
//
// Invariants: the visible index maps the normalised name of every column to
// its position and holds nothing else; columns, their normalised names and
// column fields are parallel lists; a source column's field is the source
// schema's field (named as the source names it, also after a rename), owned
// and automatic columns have none; every source binding's id has a cursor in
// the cursor list, and that cursor is the registry's handle for the id; a
// projected view accepts no new column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "row_view/logical_row_error.h"
#include "source_registry/source_id.h"
#include "util/result.h"
#include "util/string_map.h"

namespace arrow {
class Field;
}

namespace varnel {

struct ExecutionSourceRegistry;
struct NativeArrowRowCursor;

struct SourceBinding {
  SourceId source_id;
  std::size_t slot = 0;
};
// key: a normalised name, the key of the owned value.
struct OwnedBinding {
  std::string key;
};
// key: a normalised name, the key of the automatic value.
struct AutomaticBinding {
  std::string key;
};
using ColumnBinding = std::variant<SourceBinding, OwnedBinding, AutomaticBinding>;

struct LogicalColumn {
  std::string name;  // as written
  ColumnBinding binding;
};

// Borrowed from the view. *field is null for owned and automatic columns.
struct VisibleColumn {
  std::string_view name;
  const ColumnBinding* binding = nullptr;
  const std::shared_ptr<arrow::Field>* field = nullptr;
};

// One RENAME pair, old name -> new name.
struct RenameEntry {
  std::string_view from;
  std::string_view to;
};

// The normalised logical name, or InvalidLogicalAlias for an empty one.
LogicalRowResult<std::string> normalize_logical_name(std::string_view name);

// A binding key must be non-empty and already equal to its normalised form.
LogicalRowStatus validate_binding_name(std::string_view logical_name, std::string_view key);

// The visible index of a column list, or the first error met.
LogicalRowResult<StringMap<std::size_t>> validate_columns(std::span<const LogicalColumn> columns);

LogicalRowError invalid_source(std::string_view name, SourceId source_id, std::size_t slot,
                               std::string reason);

class LogicalRowView {
 public:
  // Source bindings take their cursors from the registry, which gives each
  // cursor its id (when it has none) and a weak reference back to the
  // registry.
  static LogicalRowResult<LogicalRowView> from_schema(std::vector<LogicalColumn> columns,
                                                      std::shared_ptr<ExecutionSourceRegistry> registry);

  std::vector<VisibleColumn> visible_columns() const;

  // Adds an owned column for a name that no visible column has yet.
  LogicalRowStatus ensure_owned_column(std::string_view name);

  // Applies KEEP, DROP and RENAME (names compared ASCII case-insensitively);
  // on error the view is unchanged. Afterwards no column can be added.
  LogicalRowStatus project_columns(std::span<const std::string> keep,
                                   std::span<const std::string> drop,
                                   std::span<const RenameEntry> rename);
  // Any range of (old name, new name) pairs, tried in its iteration order.
  template <class RenameMap>
    requires(!std::is_convertible_v<const RenameMap&, std::span<const RenameEntry>>)
  LogicalRowStatus project_columns(std::span<const std::string> keep,
                                   std::span<const std::string> drop, const RenameMap& rename) {
    std::vector<RenameEntry> entries;
    for (const auto& [from, to] : rename) {
      entries.push_back(RenameEntry{std::string_view(from), std::string_view(to)});
    }
    return project_columns(keep, drop, std::span<const RenameEntry>(entries));
  }

  std::span<const LogicalColumn> columns() const { return columns_; }
  std::span<const std::string> normalized_names() const { return normalized_names_; }
  std::span<const std::shared_ptr<arrow::Field>> column_fields() const { return column_fields_; }
  std::size_t column_count() const { return columns_.size(); }
  std::optional<std::size_t> column_position(std::string_view key) const;

  const std::shared_ptr<ExecutionSourceRegistry>& registry() const { return registry_; }
  // Indexed by SourceId value; null where no column is bound to that source.
  std::span<const std::shared_ptr<NativeArrowRowCursor>> cursors() const { return cursors_; }

  bool projected() const { return projected_; }

 private:
  LogicalRowView() = default;

  std::vector<LogicalColumn> columns_;
  std::vector<std::string> normalized_names_;
  std::vector<std::shared_ptr<arrow::Field>> column_fields_;
  StringMap<std::size_t> visible_index_;
  std::vector<std::shared_ptr<NativeArrowRowCursor>> cursors_;
  std::shared_ptr<ExecutionSourceRegistry> registry_;
  bool projected_ = false;
};

// The first view of one source: one column per cursor slot, in slot order,
// named as the schema names it and bound to (the cursor's id, slot).
Result<LogicalRowView> build_logical_row_schema_view(
    const std::shared_ptr<ExecutionSourceRegistry>& registry,
    const std::shared_ptr<NativeArrowRowCursor>& cursor);

}  // namespace varnel
