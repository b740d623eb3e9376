/*
 * Sizes a frame's vectors from the compiled program's counts, every slot starting as a plain value
 * and every array undefined.
 */
#include "program/frame.h"

namespace varnel {

Frame::Frame(const CompiledProgram& program)
    : values(program.slot_count),
      states(program.slot_count, SlotState::Value),
      assigned(program.slot_count, 0),
      state_origin(program.slot_count, kNoSlot),
      loop_counter(program.loop_count, 0),
      loop_start(program.loop_count, 0),
      loop_end(program.loop_count, 0),
      sum_totals(program.sum_total_count, 0.0),
      array_definitions(program.array_names.size(), kNoSlot),
      accumulators(program.accumulator_count),
      retained_values(program.retained.size()),
      has_retained(program.retained.size(), 0) {
  // Constants sit from constant_base on; copying them once lets instructions read them in place.
  for (std::size_t i = 0; i < program.constants.size(); ++i) {
    values[program.constant_base + i] = program.constants[i];
  }
}

}  // namespace varnel
