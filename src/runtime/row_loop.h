// The row loop: the SET sources one after the other, their rows in order.
// Per row it loads the source's cells into the frame, sets the automatic
// variables (_N_, _ERROR_, IN=, INDSNAME=, END=, BY flags), restores RETAIN
// values, applies the WHERE statement, runs the compiled statements, saves
// RETAIN values and routes the row to the default target unless it was
// deleted or implicit output is suppressed.
//
// The step is compiled once (program/compiled_program.h) when the loop is
// prepared, and bound to each source when it is opened; per row the loop
// only moves values between slots.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "output/excluded_names.h"
#include "output/output_projection.h"
#include "program/compiled_program.h"
#include "runtime/diagnostic.h"
#include "runtime/row_loop_facts.h"
#include "typed_lowering/lowered_program.h"
#include "util/result.h"

namespace varnel {

struct EvalRuntimeState;
struct NativeArrowRowCursor;
class OutputBuilders;

struct RowLoopSource {
  std::string name;  // the dataset name as the program writes it
  std::shared_ptr<NativeArrowRowCursor> cursor;
};

// How the loop ends when it does not finish: with the run's one diagnostic,
// with a ValueError message, or interrupted (the interrupt hook has set the
// Python exception).
struct RowLoopRaise {
  std::string message;
};
struct RowLoopInterrupted {};
using RowLoopStop = std::variant<Diagnostic, RowLoopRaise, RowLoopInterrupted>;
using RowLoopStatus = std::expected<void, RowLoopStop>;
template <class T>
using RowLoopResult = std::expected<T, RowLoopStop>;

// Where the loop propagates a plain message, it is raised as ValueError.
inline RowLoopStop convert_error(std::type_identity<RowLoopStop>, std::string message) {
  return RowLoopRaise{std::move(message)};
}

struct RowLoopInputs {
  const LoweredProgram* program = nullptr;
  const RowLoopFacts* facts = nullptr;
  std::span<const RowLoopSource> sources;
  OutputBuilders* builders = nullptr;
};

// The step compiled for these sources, with what routing needs.
struct PreparedRowLoop {
  CompiledProgram program;
  ExcludedNames excluded;
  OutputProjection program_projection;
};

// Compiles the step and shapes every declared output target from each
// source's layout, so a target has its columns even when it receives no
// row.
RowLoopResult<std::unique_ptr<PreparedRowLoop>> prepare_row_loop(const RowLoopInputs& inputs,
                                                                EvalRuntimeState& state);

RowLoopStatus run_row_loop(const RowLoopInputs& inputs, PreparedRowLoop& loop, EvalRuntimeState& state);

}  // namespace varnel
