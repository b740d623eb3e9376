// LogicalRowView: the name space of one row as the program sees it. An
// ordered list of visible columns, each bound to a column of an input source,
// to an owned value (a variable the program writes) or to an automatic value
// (a value the runtime maintains, such as the observation counter).
//
// Names. Every key of the visible index and of both value stores is the
// normalised logical name: Unicode White_Space trimmed, then full Unicode
// upper case; an empty result is an error. The column list keeps names as
// written. Code that looks the same name up on every row normalises it once
// and calls resolve_key; resolve(name) normalises on every call.
//
// Invariants: the visible index maps the normalised name of every column to
// its position and holds nothing else; columns, their normalised names and
// column fields are parallel lists; a source column's field is the source
// schema's field (named as the source names it, also after a rename), owned
// and automatic columns have none; every source binding's id has a cursor in
// the cursor list, and that cursor is the registry's handle for the id;
// a projected view accepts no new column.
//
// The column layout is immutable and shared between a view and its copies
// (for_row_index snapshots, projected copies); the operations that change it
// copy it first when it is shared. Values are never shared between copies.
//
// References handed out by resolve and visible_columns borrow the view: the
// view must not be changed while one is held.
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
#include "util/name_table.h"
#include "util/result.h"
#include "util/string_map.h"
#include "value_ref/owned_value.h"
#include "value_ref/owned_value_map.h"
#include "value_ref/source_cell_ref.h"
#include "values/scalar_value.h"

namespace arrow {
class Field;
}

namespace varnel {

struct ExecutionSourceRegistry;
struct NativeArrowRowCursor;
struct NativeSourceView;

struct SourceBinding {
  SourceId source_id;
  std::size_t slot = 0;
};
// key: a normalised name, the key of the value in the owned value store.
struct OwnedBinding {
  std::string key;
};
// key: a normalised name, the key of the value in the automatic value store.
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

// A decoded source scalar, borrowed from the source's decode cache.
struct ResolvedSourceValue {
  const ScalarValue* value = nullptr;
};
// A nested source column, carried as a reference to its cell.
struct ResolvedSourceCell {
  SourceCellRef cell;
};
struct ResolvedOwned {
  const OwnedValue* value = nullptr;
};
struct ResolvedAutomatic {
  const OwnedValue* value = nullptr;
};
using ResolvedValue =
    std::variant<ResolvedSourceValue, ResolvedSourceCell, ResolvedOwned, ResolvedAutomatic>;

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
  LogicalRowView(const LogicalRowView&) = default;
  LogicalRowView& operator=(const LogicalRowView&) = default;
  // A moved-from view is left without columns, values or sources: safe to
  // read, and holding nothing alive.
  LogicalRowView(LogicalRowView&& other) noexcept
      : layout_(std::exchange(other.layout_, empty_layout())),
        registry_(std::move(other.registry_)),
        owned_values_(std::move(other.owned_values_)),
        automatic_values_(std::move(other.automatic_values_)),
        row_(other.row_),
        projected_(other.projected_) {}
  LogicalRowView& operator=(LogicalRowView&& other) noexcept {
    if (this != &other) {
      layout_ = std::exchange(other.layout_, empty_layout());
      registry_ = std::move(other.registry_);
      owned_values_ = std::move(other.owned_values_);
      automatic_values_ = std::move(other.automatic_values_);
      row_ = other.row_;
      projected_ = other.projected_;
    }
    return *this;
  }
  ~LogicalRowView() = default;

  // Source bindings take their cursors from the registry, which gives each
  // cursor its id (when it has none) and a weak reference back to the
  // registry. Owned bindings start with a Null value.
  static LogicalRowResult<LogicalRowView> from_schema(
      std::vector<LogicalColumn> columns, std::shared_ptr<ExecutionSourceRegistry> registry,
      std::shared_ptr<NameTable> names = nullptr);

  // Absent when no visible column (and no automatic value) has the name.
  LogicalRowResult<std::optional<ResolvedValue>> resolve(std::string_view name) const;
  // As resolve, for a name that is already normalised.
  LogicalRowResult<std::optional<ResolvedValue>> resolve_key(std::string_view key) const {
    return resolve_key(NameKey::of(key));
  }
  LogicalRowResult<std::optional<ResolvedValue>> resolve_key(NameKey key) const;
  // As resolve_key, for the id of a key in names().
  LogicalRowResult<std::optional<ResolvedValue>> resolve_id(std::uint32_t id) const;
  // The row path's read: the scalar resolve_id(id) gives when it is a plain
  // scalar at hand (an automatic or owned scalar, a decoded source cell, or
  // a fixed-width source cell read into *scratch); null when resolve_id must
  // answer (an absent name, a nested cell, a store value that is missing, a
  // source chunk not decoded yet or failing). When it answers, it answers
  // exactly as resolve_id would.
  const ScalarValue* ready_scalar_id(std::uint32_t id, ScalarValue* scratch) const;
  // The same for a source binding of this view's layout, on the view's row or
  // on another row of the source.
  const ScalarValue* ready_source_scalar(const SourceBinding& source, ScalarValue* scratch) const {
    return ready_source_scalar_at(source, row_, scratch);
  }
  const ScalarValue* ready_source_scalar_at(const SourceBinding& source, std::size_t row,
                                            ScalarValue* scratch) const;
  // True when for_row_index succeeds for every row of the sources: each
  // source column's cell exists in every batch. Fixed for a layout.
  bool every_source_cell_present() const;

  LogicalRowResult<ResolvedValue> resolve_source(std::string_view name, SourceId source_id,
                                                 std::size_t slot) const;

  std::vector<VisibleColumn> visible_columns() const;

  // A view of the same layout on another row, with empty value stores: it
  // answers source columns only.
  LogicalRowResult<LogicalRowView> for_row_index(std::size_t row) const;

  // Adds an owned column for a name that no visible column has yet. No value
  // is stored for it.
  LogicalRowStatus ensure_owned_column(std::string_view name);

  // Drops the columns from position keep on and moves to row. Values stay.
  void reset_row_layout(std::size_t row, std::size_t keep);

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

  // Empties both value stores and stores Null for every owned column: the
  // state in which every row starts.
  void reset_value_stores();

  std::span<const LogicalColumn> columns() const { return layout_->columns; }
  std::span<const std::string> normalized_names() const { return layout_->normalized_names; }
  std::span<const std::shared_ptr<arrow::Field>> column_fields() const {
    return layout_->column_fields;
  }
  std::size_t column_count() const { return layout_->columns.size(); }
  std::optional<std::size_t> column_position(std::string_view key) const;
  std::optional<std::size_t> column_position_id(std::uint32_t id) const {
    if (id >= layout_->position_by_id.size()) return std::nullopt;
    const std::uint32_t position = layout_->position_by_id[id];
    if (position == NameTable::kNone) return std::nullopt;
    return position;
  }
  // The name table of this view's layout and value stores.
  const std::shared_ptr<NameTable>& names() const { return layout_->names; }

  const std::shared_ptr<ExecutionSourceRegistry>& registry() const { return registry_; }
  // Indexed by SourceId value; null where no column is bound to that source.
  std::span<const std::shared_ptr<NativeArrowRowCursor>> cursors() const {
    return layout_->cursors;
  }

  const OwnedValueMap& owned_values() const { return owned_values_; }
  OwnedValueMap& owned_values() { return owned_values_; }
  const OwnedValueMap& automatic_values() const { return automatic_values_; }
  OwnedValueMap& automatic_values() { return automatic_values_; }

  std::size_t row() const { return row_; }
  bool projected() const { return projected_; }

  // Names the current column layout: every change of the layout gives it a
  // new id, never reused, and copies that share a layout share its id. Lets
  // per-row consumers keep work derived from the layout until it changes.
  std::uint64_t layout_id() const { return layout_->id; }

 private:
  struct Layout {
    std::uint64_t id = 0;  // 0 only for the shared empty layout
    std::vector<LogicalColumn> columns;
    std::vector<std::string> normalized_names;
    std::vector<std::shared_ptr<arrow::Field>> column_fields;
    StringMap<std::size_t> visible_index;
    std::vector<std::shared_ptr<NativeArrowRowCursor>> cursors;
    // The same index by name id, and each column's name id and binding key
    // id (NameTable::kNone for source columns), so the row path looks
    // names up by index.
    std::shared_ptr<NameTable> names;
    std::vector<std::uint32_t> position_by_id;
    std::vector<std::uint32_t> name_ids;
    std::vector<std::uint32_t> binding_ids;
    // The binding ids of the owned columns, which every row starts as Null.
    std::vector<std::uint32_t> owned_binding_ids;
    // By source id: the source's view, once its cursor has passed the checks
    // every source read makes (the registry's own cursor, registered); null
    // otherwise. The row path reads cells through it.
    std::vector<const NativeSourceView*> checked_sources;

    void index_names();
  };

  LogicalRowView() : layout_(empty_layout()) {}
  // Shared by every view without columns; never changed in place, because
  // its use count is never 1.
  static const std::shared_ptr<const Layout>& empty_layout();
  static std::uint64_t next_layout_id();
  // The layout, about to be changed: unshared first, and given a new id.
  Layout& mutable_layout();

  std::shared_ptr<const Layout> layout_;
  std::shared_ptr<ExecutionSourceRegistry> registry_;
  OwnedValueMap owned_values_;
  OwnedValueMap automatic_values_;
  std::size_t row_ = 0;
  bool projected_ = false;
};

// The first view of one source: one column per cursor slot, in slot order,
// named as the schema names it and bound to (the cursor's id, slot).
Result<LogicalRowView> build_logical_row_schema_view(
    const std::shared_ptr<ExecutionSourceRegistry>& registry,
    const std::shared_ptr<NativeArrowRowCursor>& cursor, std::shared_ptr<NameTable> names = nullptr);

}  // namespace varnel
