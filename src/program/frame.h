// Frame: the values of one execution of a compiled program, by slot. The
// variables of the row, the program's constants and the temporaries of its
// expressions are one array of ScalarValues; what lives beyond a row (sum
// totals, retained values, arrays, loop counters) sits beside it, indexed by
// what the compiler numbered.
//
// A variable slot normally holds a plain value. A slot that a source fills
// may instead stand for a nested source cell (a list or struct column, never
// decoded on the row path) or for a cell the source could not read; such a
// slot holds Null and a state that says so, and every read that is not a
// plain value's fast path looks at the state first. Writing the slot (an
// assignment to the column) drops the state for the rest of the row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "program/compiled_program.h"
#include "source_registry/source_id.h"
#include "values/scalar_value.h"

namespace varnel {

struct ExecutionSourceRegistry;
struct NativeArrowRowCursor;

enum class SlotState : std::uint8_t {
  Value,
  SourceCell,   // a nested source cell of the current row
  SourceError,  // a source cell that cannot be read
};

// Where a source-filled slot's cell comes from on the current source.
struct SlotSource {
  SourceId source_id;
  std::uint32_t column = 0;
  std::string column_name;  // as the row's layout names it
};

// The source the frame's row comes from: what messages about its cells need.
struct FrameSource {
  std::shared_ptr<ExecutionSourceRegistry> registry;
  std::shared_ptr<NativeArrowRowCursor> cursor;
  // By variable slot; meaningful where the slot is filled from the source.
  std::vector<SlotSource> slots;
  // By variable slot: whether the current source's row shows the variable
  // (a column of the source or a variable of the program).
  std::vector<std::uint8_t> visible;
};

struct Frame {
  std::vector<ScalarValue> values;
  std::vector<SlotState> states;
  // Set when a variable is written during the current row.
  std::vector<std::uint8_t> assigned;
  // The variable a temporary's state was copied from (DottedOperand).
  std::vector<std::uint32_t> state_origin;

  std::vector<std::int64_t> loop_counter;
  std::vector<std::int64_t> loop_start;
  std::vector<std::int64_t> loop_end;
  std::vector<double> sum_totals;
  // By array: the definition its latest ARRAY statement gave, or kNoSlot.
  std::vector<std::uint32_t> array_definitions;
  std::vector<std::string> accumulators;
  // By RETAIN variable.
  std::vector<ScalarValue> retained_values;
  std::vector<std::uint8_t> has_retained;

  // The row within the current source, and that source.
  std::size_t row = 0;
  const FrameSource* source = nullptr;

  explicit Frame(const CompiledProgram& program);

  // The state of a slot, following a temporary to the variable it copied.
  SlotState state_of(std::uint32_t slot) const { return states[slot]; }
  std::uint32_t origin_of(std::uint32_t slot) const {
    return state_origin[slot] == kNoSlot ? slot : state_origin[slot];
  }
};

}  // namespace varnel
