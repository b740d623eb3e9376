// BoundSource: a compiled program bound to one input source when the row
// loop opens it. The source's row layout (its columns, then an owned column
// for every variable the program may assign) decides which slots the
// source fills, which variables start every row missing and which are not
// visible at all; each column the step reads becomes a typed reader that
// loads its cell into the variable's slot at the start of a row, straight
// from the Arrow buffers for fixed-width columns and from the decoded chunk
// for the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program/compiled_program.h"
#include "program/frame.h"
#include "row_view/logical_row_view.h"
#include "source_view/native_source_view.h"
#include "util/result.h"

namespace varnel {

struct NativeArrowRowCursor;

// A column the step reads, and the slot its cells go to.
struct ColumnReader {
  std::uint32_t slot = 0;
  std::uint32_t column = 0;
};

// How the columns' cells reach their slots on the rows of the current
// batch, grouped by how they are read so that loading a row is a few tight
// loops.
struct FixedWidthCells {
  std::uint32_t slot = 0;
  DirectKind kind = DirectKind::None;
  const std::uint8_t* validity = nullptr;  // null when the chunk has no nulls
  const std::uint8_t* values = nullptr;
  std::int64_t offset = 0;
};
struct DecodedCells {
  std::uint32_t slot = 0;
  const ScalarValue* values = nullptr;  // the chunk's first value
};
struct StateCells {
  std::uint32_t slot = 0;
  SlotState state = SlotState::Value;
};
struct BatchReaders {
  std::vector<FixedWidthCells> numbers;   // Float64
  std::vector<FixedWidthCells> integers;  // Int64
  std::vector<FixedWidthCells> fixed;     // the other fixed-width kinds
  std::vector<DecodedCells> decoded;
  std::vector<StateCells> states;         // nested cells, unreadable cells
};

// The BY variable's neighbours on the source's other rows.
struct ByReader {
  enum class Kind : std::uint8_t { Source, Owned, Hidden, EmptyName };
  Kind kind = Kind::Hidden;
  std::uint32_t column = 0;  // Source
  std::string column_name;   // Source and Owned: as the layout names it
  std::string key;           // Owned: the binding key
};

struct BoundSource {
  std::string name;  // as the program writes it
  std::shared_ptr<NativeArrowRowCursor> cursor;
  const NativeSourceView* view = nullptr;
  std::size_t rows = 0;
  // The row's layout: the source's columns, then the owned columns.
  std::optional<LogicalRowView> layout;
  FrameSource frame_source;
  std::vector<ColumnReader> readers;
  BatchReaders batch_readers;
  // Write slots of the owned columns: missing at the start of every row;
  // those that another source fills may hold a cell state to drop.
  std::vector<std::uint32_t> owned_slots;
  std::vector<std::uint32_t> owned_state_slots;
  // Variables the source does not show: missing for all its rows.
  std::vector<std::uint32_t> hidden_slots;
  // The IN= variable of this source, when it has one.
  std::optional<std::uint32_t> own_in_slot;
  ScalarValue name_text;
  std::vector<ByReader> by;
  // Per BY variable, when its flags follow from the source's own values:
  // for each row r > 0 whether its value differs from row r - 1's (0 the
  // same, 1 different, 2 not decided here: the full comparison answers).
  std::vector<std::vector<std::uint8_t>> by_changes;
  // Whether every batch carries every column: a view of another row can
  // then never fail.
  bool every_cell_present = true;
  // The batch the readers are bound to, and its rows.
  std::size_t batch = 0;
  std::size_t batch_start = 0;
  std::size_t batch_end = 0;
};

// The layout of one source's rows: a column per source slot, then an owned
// column for every name the program may assign that the source does not
// have.
Result<LogicalRowView> build_source_layout(const std::shared_ptr<ExecutionSourceRegistry>& registry,
                                           const std::shared_ptr<NativeArrowRowCursor>& cursor,
                                           const std::vector<std::string>& mutable_names);

// Binds the program to a source; used_slots marks the variables something
// reads (the code, RETAIN, BY, the outputs), so that only their columns are
// loaded per row.
Result<BoundSource> bind_source(const CompiledProgram& program, std::string name,
                                const std::shared_ptr<ExecutionSourceRegistry>& registry,
                                const std::shared_ptr<NativeArrowRowCursor>& cursor,
                                const std::vector<std::uint8_t>& used_slots);

// Works out where the values of the BY variables change along the source,
// once, for the variables whose flags depend on the source's values only
// (source columns that no RETAIN can fill in).
void find_by_changes(const CompiledProgram& program, BoundSource& source);

// Points the readers at the batch that holds row; the slots of readers
// that read values there hold values (not a cell state).
void bind_batch(BoundSource& source, std::size_t row, Frame& frame);

// Loads the cells of row (inside the bound batch) into the frame.
inline void load_row(const BoundSource& source, std::size_t row, Frame& frame) {
  const std::int64_t local = static_cast<std::int64_t>(row - source.batch_start);
  ScalarValue* values = frame.values.data();
  auto valid = [local](const FixedWidthCells& cells, std::int64_t& i) {
    i = cells.offset + local;
    return cells.validity == nullptr || ((cells.validity[i >> 3] >> (i & 7)) & 1) != 0;
  };
  std::int64_t i = 0;
  for (const FixedWidthCells& cells : source.batch_readers.numbers) {
    if (valid(cells, i)) {
      double value;
      std::memcpy(&value, cells.values + i * 8, 8);
      values[cells.slot].assign_number(value);
    } else {
      values[cells.slot].assign_null();
    }
  }
  for (const FixedWidthCells& cells : source.batch_readers.integers) {
    if (valid(cells, i)) {
      std::int64_t value;
      std::memcpy(&value, cells.values + i * 8, 8);
      values[cells.slot].assign_integer(value);
    } else {
      values[cells.slot].assign_null();
    }
  }
  for (const FixedWidthCells& cells : source.batch_readers.fixed) {
    if (valid(cells, i)) {
      read_direct_value(cells.kind, cells.values, i, values[cells.slot]);
    } else {
      values[cells.slot].assign_null();
    }
  }
  for (const DecodedCells& cells : source.batch_readers.decoded) values[cells.slot] = cells.values[local];
  for (const StateCells& cells : source.batch_readers.states) {
    values[cells.slot].assign_null();
    frame.states[cells.slot] = cells.state;
  }
}

// The value of a source column on another row, as a view of that row
// reads it: a plain value (in *scratch or the decode cache), or the
// message of a cell that is nested or cannot be read. operation names the
// reader of a nested cell in its message.
struct OtherRowValue {
  const ScalarValue* value = nullptr;
  bool nested = false;  // a nested cell: message holds its access error
  std::string message;
};
Result<OtherRowValue> source_value_at(const BoundSource& source, std::size_t row, std::uint32_t column,
                                      std::string_view column_name, ScalarValue& scratch,
                                      std::string_view operation);

// The first source column whose cell a view of row could not address (a
// batch without that column), as the view's error text; nothing when every
// column's cell exists.
std::optional<std::string> other_row_layout_error(const BoundSource& source, std::size_t row);

// current + offset when it is a row index below row_count; nothing when it
// falls outside [0, row_count), however large the offset.
std::optional<std::size_t> offset_row_index(std::size_t current, std::int64_t offset,
                                            std::size_t row_count);

// A variable on another row of the source, as lead() and shift() read it:
// a view of that row holds the source's columns only. Nothing when the row
// (row + offset) is out of range or no column has the name; a program's
// variable there fails as missing.
Result<std::optional<ScalarValue>> value_on_other_row(const BoundSource& source, std::size_t row,
                                                      std::string_view name, std::int64_t offset);

}  // namespace varnel
