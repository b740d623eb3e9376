// OutputColumnValues: the values one output column has collected, one per
// row received by its target.
//
// These buffers hold every output cell of a run, so they are kept compact:
// a column of plain values is a vector of 24-byte ScalarValues; a reference
// to a nested source cell is three numbers (source id, row, slot), because
// the accumulator that owns the column holds the source registry and the
// cells need not keep their own weak reference to it. A column switches to
// a table of cells when its first cell reference arrives; from then on the
// rows that hold plain values point into a side list, and Null rows take no
// room beyond their entry.
//
// A cell reference that names another registry than the column's owner (or
// whose numbers do not fit the compact form) is kept whole, so that it reads
// exactly as it was appended.
//
// Invariants: size() counts every appended row; non_null_count() counts the
// rows that are not Null (cells count as values); cell_count() counts the
// rows holding a cell reference of either form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "value_ref/source_cell_ref.h"
#include "values/scalar_value.h"

namespace varnel {

struct ExecutionSourceRegistry;

// A cell of the registry that owns the column.
struct OutputCell {
  std::uint64_t row = 0;  // over the whole source
  std::uint32_t source = 0;
  std::uint32_t slot = 0;
};

// One row of a column, borrowed from it.
struct OutputValue {
  enum class Kind { Scalar, Cell, ForeignCell };
  Kind kind = Kind::Scalar;
  const ScalarValue* scalar = nullptr;       // Kind::Scalar; Null rows point at a shared Null
  OutputCell cell;                           // Kind::Cell
  const SourceCellRef* foreign = nullptr;    // Kind::ForeignCell

  bool is_cell() const { return kind != Kind::Scalar; }
  bool is_null() const { return kind == Kind::Scalar && scalar->is_null(); }
};

class OutputColumnValues {
 public:
  std::size_t size() const { return cell_mode_ ? entries_.size() : scalars_.size(); }
  std::size_t non_null_count() const { return non_null_; }
  std::size_t cell_count() const { return cells_; }

  void reserve(std::size_t rows);
  void append_null() { append_scalar(ScalarValue()); }
  void append_scalar(const ScalarValue& value);
  // owner is the registry of the accumulator that holds this column (may be
  // null: then every cell is kept whole).
  void append_cell(const SourceCellRef& cell, const std::shared_ptr<ExecutionSourceRegistry>& owner);
  // Appends count Null rows.
  void append_nulls(std::size_t count);
  // Drops the rows from position rows on.
  void truncate(std::size_t rows);

  OutputValue at(std::size_t row) const;

  // Every row, when the column holds no cell table (has_cell_table() is
  // false): the fast path for columns of plain values.
  bool has_cell_table() const { return cell_mode_; }
  std::span<const ScalarValue> plain_values() const { return scalars_; }

  // The full reference of a cell of the owner registry.
  static SourceCellRef cell_ref(const OutputCell& cell,
                                const std::weak_ptr<ExecutionSourceRegistry>& owner);

 private:
  // An entry of the cell table: an OutputCell, or one of these markers in
  // source with row as the index into scalars_ or foreign_cells_.
  static constexpr std::uint32_t kPlainEntry = 0xFFFFFFFFu;
  static constexpr std::uint32_t kForeignEntry = 0xFFFFFFFEu;
  static constexpr std::uint64_t kNullIndex = ~std::uint64_t{0};
  static constexpr std::uint32_t kMaxCompactSource = 0xFFFFFFFDu;

  void enter_cell_mode();

  bool cell_mode_ = false;
  // Without a cell table: one value per row. With one: the non-Null plain
  // values, in row order.
  std::vector<ScalarValue> scalars_;
  std::vector<OutputCell> entries_;  // one per row in cell mode
  std::vector<SourceCellRef> foreign_cells_;
  std::size_t non_null_ = 0;
  std::size_t cells_ = 0;
};

}  // namespace varnel
