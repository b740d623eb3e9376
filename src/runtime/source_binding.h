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

// How one column's cells reach its slot on the rows of the current batch.
struct ColumnReader {
  enum class Mode : std::uint8_t { Direct, Decoded, Cell, Error };
  std::uint32_t slot = 0;
  std::uint32_t column = 0;
  Mode mode = Mode::Error;
  DirectKind direct = DirectKind::None;
  const std::uint8_t* validity = nullptr;
  const std::uint8_t* values = nullptr;
  std::int64_t offset = 0;
  const ScalarValue* decoded = nullptr;  // the chunk's first value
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
  // Write slots of the owned columns: missing at the start of every row.
  std::vector<std::uint32_t> owned_slots;
  // Variables the source does not show: missing for all its rows.
  std::vector<std::uint32_t> hidden_slots;
  // The IN= variable of this source, when it has one.
  std::optional<std::uint32_t> own_in_slot;
  ScalarValue name_text;
  std::vector<ByReader> by;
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

// Points the readers at the batch that holds row; the slots of readers
// that read values there hold values (not a cell state).
void bind_batch(BoundSource& source, std::size_t row, Frame& frame);

// Loads the cells of row (inside the bound batch) into the frame.
inline void load_row(const BoundSource& source, std::size_t row, Frame& frame) {
  const std::int64_t local = static_cast<std::int64_t>(row - source.batch_start);
  ScalarValue* values = frame.values.data();
  for (const ColumnReader& reader : source.readers) {
    ScalarValue& out = values[reader.slot];
    switch (reader.mode) {
      case ColumnReader::Mode::Direct: {
        const std::int64_t i = reader.offset + local;
        if (reader.validity != nullptr && ((reader.validity[i >> 3] >> (i & 7)) & 1) == 0) {
          out.assign_null();
          break;
        }
        read_direct_value(reader.direct, reader.values, i, out);
        break;
      }
      case ColumnReader::Mode::Decoded:
        out = reader.decoded[local];
        break;
      case ColumnReader::Mode::Cell:
        out.assign_null();
        frame.states[reader.slot] = SlotState::SourceCell;
        break;
      case ColumnReader::Mode::Error:
        out.assign_null();
        frame.states[reader.slot] = SlotState::SourceError;
        break;
    }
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

// A variable on another row of the source, as lead() and shift() read it:
// a view of that row holds the source's columns only. Nothing when the row
// (row + offset) is out of range or no column has the name; a program's
// variable there fails as missing.
Result<std::optional<ScalarValue>> value_on_other_row(const BoundSource& source, std::size_t row,
                                                      std::string_view name, std::int64_t offset);

}  // namespace varnel
