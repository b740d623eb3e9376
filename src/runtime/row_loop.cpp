#include "runtime/row_loop.h"

#include <optional>

#include "expressions/binary_operation.h"
#include "output/output_builder.h"
#include "program/compile_program.h"
#include "program/run_program.h"
#include "row_cursor/native_arrow_row_cursor.h"
#include "runtime/condition_diagnostics.h"
#include "runtime/output_routing.h"
#include "runtime/source_binding.h"
#include "runtime/state/eval_runtime_state.h"
#include "util/unicode.h"
#include "values/coercions.h"
#include "values/scalar_comparison.h"

namespace varnel {
namespace {

std::unexpected<RowLoopStop> end_with(Diagnostic diagnostic) {
  return std::unexpected(RowLoopStop{std::move(diagnostic)});
}

std::unexpected<RowLoopStop> interrupted() { return std::unexpected(RowLoopStop{RowLoopInterrupted{}}); }

std::string empty_name_error(std::string_view name) {
  return to_string(LogicalRowError{InvalidLogicalAlias{std::string(name), "logical name must not be empty"}});
}

OutputProjection target_projection(const RowLoopFacts& facts, const std::string& target) {
  auto it = facts.output_options.find(to_lower_full(target));
  if (it == facts.output_options.end()) return OutputProjection{};
  return OutputProjection{it->second.keep_vars, it->second.drop_vars, &it->second.rename_map};
}

ProgramInputs program_inputs(const RowLoopInputs& inputs) {
  const RowLoopFacts& facts = *inputs.facts;
  ProgramInputs program;
  program.program = inputs.program;
  for (const auto& [dataset, variable] : facts.in_var_by_dataset) {
    program.in_variable_by_dataset.emplace_back(dataset, variable);
  }
  program.in_variables = facts.in_vars;
  program.indsname_variable = facts.indsname_var;
  program.end_variable = facts.end_var;
  program.by_variables = facts.by_vars;
  program.retain_variables = facts.retain_vars;
  program.where_statement = facts.where_statement;
  for (const RowLoopSource& source : inputs.sources) program.source_columns.push_back(source.cursor->slot_names);
  return program;
}

// ------------------------------------------------------------ the row's work

// What the row loop has at hand while it runs one source.
struct LoopRun {
  const CompiledProgram& program;
  Frame& frame;
  BoundSource& source;
};

// The value of a variable as the row resolves it: absent when the row does
// not show it; a source cell (nested or unreadable) as its slot's state.
struct CurrentValue {
  const ScalarValue* value = nullptr;  // null: absent
  SlotState state = SlotState::Value;
  std::uint32_t slot = 0;
};

CurrentValue current_value(const LoopRun& run, std::uint32_t variable) {
  const ProgramVariable& v = run.program.variables[variable];
  CurrentValue current;
  current.slot = v.read_slot;
  if (!v.automatic && !run.source.frame_source.visible[v.read_slot]) return current;
  current.value = &run.frame.values[v.read_slot];
  current.state = run.frame.states[v.read_slot];
  return current;
}

// The RETAIN variables a source's rows can handle by slot: valid names of
// variables the runtime does not maintain itself. The others (an empty name,
// an automatic variable) take the general path.
struct RetainPlan {
  struct Slot {
    std::uint32_t index = 0;  // into the retained values
    std::uint32_t read = 0;
    std::uint32_t write = 0;
  };
  std::vector<Slot> slots;
  bool general = false;
};

RetainPlan retain_plan(const CompiledProgram& program, const BoundSource& source) {
  RetainPlan plan;
  for (std::size_t i = 0; i < program.retained.size(); ++i) {
    const RetainedVariable& retained = program.retained[i];
    if (retained.variable == kNoSlot) {
      plan.general = true;
      continue;
    }
    const ProgramVariable& v = program.variables[retained.variable];
    if (v.automatic || !source.frame_source.visible[v.read_slot]) {
      plan.general = true;
      continue;
    }
    plan.slots.push_back(RetainPlan::Slot{static_cast<std::uint32_t>(i), v.read_slot, v.write_slot});
  }
  return plan;
}

RowLoopStatus restore_retained(const LoopRun& run) {
  for (std::size_t i = 0; i < run.program.retained.size(); ++i) {
    const RetainedVariable& retained = run.program.retained[i];
    if (retained.variable == kNoSlot) return std::unexpected(RowLoopRaise{empty_name_error(retained.name)});
    const ProgramVariable& v = run.program.variables[retained.variable];
    // The automatic variables are set before this point, and the BY flags
    // after it; a retained value of their name lands where nothing reads
    // it back.
    if (v.automatic) continue;
    const CurrentValue current = current_value(run, retained.variable);
    if (current.state == SlotState::SourceError) {
      return std::unexpected(RowLoopRaise{slot_state_message(run.frame, current.slot, "")});
    }
    // A value that is there (a source value and a nested cell included)
    // stays.
    if (current.state == SlotState::SourceCell) continue;
    if (current.value != nullptr && !current.value->is_null()) continue;
    if (!run.frame.has_retained[i]) continue;
    run.frame.values[v.write_slot] = run.frame.retained_values[i];
    run.frame.assigned[v.write_slot] = 1;
  }
  return {};
}

RowLoopStatus save_retained(const LoopRun& run) {
  for (std::size_t i = 0; i < run.program.retained.size(); ++i) {
    const RetainedVariable& retained = run.program.retained[i];
    if (retained.variable == kNoSlot) return std::unexpected(RowLoopRaise{empty_name_error(retained.name)});
    const CurrentValue current = current_value(run, retained.variable);
    if (current.state == SlotState::SourceError) {
      return std::unexpected(RowLoopRaise{slot_state_message(run.frame, current.slot, "")});
    }
    if (current.state == SlotState::SourceCell) {
      return std::unexpected(RowLoopRaise{"RETAIN value for column '" + retained.name + "' must be scalar"});
    }
    if (current.value == nullptr) continue;
    run.frame.retained_values[i] = *current.value;
    run.frame.has_retained[i] = 1;
  }
  return {};
}

// A BY variable's value on the current row or a neighbouring one, as the
// comparison reads it: absent, a value, or the message of a nested cell.
struct ByValue {
  bool present = false;
  const ScalarValue* value = nullptr;
  std::optional<std::string> nested;
};

RowLoopResult<ByValue> neighbour_value(const LoopRun& run, const ByReader& reader, std::size_t row,
                                       ScalarValue& scratch) {
  if (std::optional<std::string> error = other_row_layout_error(run.source, row)) {
    return std::unexpected(RowLoopRaise{std::move(*error)});
  }
  ByValue value;
  switch (reader.kind) {
    case ByReader::Kind::Hidden:
    case ByReader::Kind::EmptyName:
      return value;
    case ByReader::Kind::Owned:
      // A view of another row holds no values of the program.
      return std::unexpected(
          RowLoopRaise{to_string(LogicalRowError{OwnedValueMissing{reader.column_name, reader.key}})});
    case ByReader::Kind::Source:
      break;
  }
  VARNEL_TRY(OtherRowValue cell,
             source_value_at(run.source, row, reader.column, reader.column_name, scratch, "scalar conversion"));
  value.present = true;
  if (cell.nested) {
    value.nested = std::move(cell.message);
  } else {
    value.value = cell.value;
  }
  return value;
}

RowLoopResult<bool> by_values_equal(const ByValue& neighbour, const ByValue& current, const ByVariable& by) {
  for (const ByValue* side : {&neighbour, &current}) {
    if (side->nested) {
      return std::unexpected(RowLoopRaise{"complex access is unsupported for column '" + by.name +
                                          "' during BY: " + *side->nested});
    }
  }
  if (!neighbour.present || !current.present) return neighbour.present == current.present;
  double left;
  double right;
  if (plain_number(*neighbour.value, left) && plain_number(*current.value, right)) {
    return plain_numbers_equal(left, right);
  }
  VARNEL_TRY(bool equal, scalar_eq_for_operation(*neighbour.value, *current.value, "BY"));
  return equal;
}

// Whether two plain values of a BY variable differ, when no rule of the
// equality can fail or differ for them: numbers and missing values (as 0),
// texts byte for byte. Nothing for any other pair.
bool number_or_missing(const ScalarValue& value, double& out) {
  if (plain_number(value, out)) return true;
  out = 0.0;
  return value.is_null();
}

std::optional<bool> plain_values_differ(const ScalarValue& neighbour, const ScalarValue& current) {
  double left;
  double right;
  if (number_or_missing(neighbour, left) && number_or_missing(current, right)) {
    return !plain_numbers_equal(left, right);
  }
  if (neighbour.is(ScalarKind::Text) && current.is(ScalarKind::Text)) return neighbour.text() != current.text();
  return std::nullopt;
}

RowLoopStatus set_by_flags(const LoopRun& run, std::size_t row) {
  for (std::size_t i = 0; i < run.program.by_variables.size(); ++i) {
    const ByVariable& by = run.program.by_variables[i];
    ScalarValue& first_flag = run.frame.values[by.first_slot];
    ScalarValue& last_flag = run.frame.values[by.last_slot];
    // Where the source's values change was worked out when it was opened.
    if (const std::vector<std::uint8_t>& changes = run.source.by_changes[i]; !changes.empty()) {
      const std::uint8_t first = row == 0 ? 1 : changes[row];
      const std::uint8_t last = row + 1 >= run.source.rows ? 1 : changes[row + 1];
      if (first != 2 && last != 2) {
        first_flag.assign_boolean(first == 1);
        last_flag.assign_boolean(last == 1);
        continue;
      }
    }
    const ByReader& reader = run.source.by[i];
    if (reader.kind == ByReader::Kind::EmptyName) return std::unexpected(RowLoopRaise{empty_name_error(by.name)});
    const CurrentValue slot = current_value(run, by.variable);
    // A source column read straight from the source's cells.
    if (reader.kind == ByReader::Kind::Source && run.source.every_cell_present && slot.value != nullptr &&
        slot.state == SlotState::Value) {
      auto differs_from_row = [&](std::size_t other) -> std::optional<bool> {
        ScalarValue scratch;
        const ScalarValue* neighbour = run.source.view->decoded_value_if_ready(other, reader.column, &scratch);
        if (neighbour == nullptr) return std::nullopt;
        return plain_values_differ(*neighbour, *slot.value);
      };
      std::optional<bool> first = row == 0 ? std::optional<bool>(true) : differs_from_row(row - 1);
      std::optional<bool> last = row + 1 >= run.source.rows ? std::optional<bool>(true) : differs_from_row(row + 1);
      if (first && last) {
        first_flag.assign_boolean(*first);
        last_flag.assign_boolean(*last);
        continue;
      }
    }
    ByValue current;
    if (slot.value != nullptr) {
      current.present = true;
      if (slot.state == SlotState::SourceError) {
        return std::unexpected(RowLoopRaise{slot_state_message(run.frame, slot.slot, "")});
      }
      if (slot.state == SlotState::SourceCell) {
        current.nested = slot_state_message(run.frame, slot.slot, "scalar conversion");
      } else {
        current.value = slot.value;
      }
    }
    auto differs_from_row = [&](std::size_t other) -> RowLoopResult<bool> {
      ScalarValue scratch;
      VARNEL_TRY(ByValue neighbour, neighbour_value(run, reader, other, scratch));
      VARNEL_TRY(bool equal, by_values_equal(neighbour, current, by));
      return !equal;
    };
    bool first = true;
    if (row > 0) {
      VARNEL_TRY(first, differs_from_row(row - 1));
    }
    bool last = true;
    if (row + 1 < run.source.rows) {
      VARNEL_TRY(last, differs_from_row(row + 1));
    }
    first_flag.assign_boolean(first);
    last_flag.assign_boolean(last);
  }
  return {};
}

// The WHERE statement of the program, evaluated for the current row.
RowLoopResult<bool> where_keeps_row(const CompiledProgram& program, Frame& frame, RunContext& context,
                                    const InterruptPoll& interrupt) {
  const LoweredStatement& where = *program.where_statement;
  if (const auto* deferred = std::get_if<DeferredStatementDescriptor>(&where.payload)) {
    ConditionDiagnostic diagnostic = typed_condition_error_diagnostic(
        where.display_text, deferred->native_cause, deferred->where_syntax_summary);
    return end_with(Diagnostic{diagnostic.code, "where", diagnostic.message});
  }
  Result<RunEnd> ran = run_code(program, *program.where_entry, frame, context);
  Result<bool> keep = ran ? coerce_scalar_to_bool(frame.values[program.where_result])
                          : Result<bool>(fail(std::move(ran).error()));
  if (keep) return *keep;
  if (interrupt.interrupted) return interrupted();
  const LoweredExpression& condition = std::get<LoweredWhere>(where.payload).condition;
  std::string detail;
  if (const auto* deferred = std::get_if<TypedDeferredExpression>(&condition.typed.node)) {
    detail = deferred->where_syntax_summary;
  }
  ConditionDiagnostic diagnostic =
      typed_condition_error_diagnostic(typed_expression_display(condition, where), keep.error(), detail);
  return end_with(Diagnostic{diagnostic.code, "where", diagnostic.message});
}

// ------------------------------------------------------------ other rows

// lead() and shift() read a variable on another row of the current source.
struct OtherRows {
  const BoundSource* source = nullptr;
  const Frame* frame = nullptr;
};

Result<std::optional<ScalarValue>> read_other_row(const void* runtime, std::string_view name,
                                                  std::int64_t offset) {
  const auto& other = *static_cast<const OtherRows*>(runtime);
  if (other.source == nullptr) return fail("logical row view is required for shift() variable lookup");
  return value_on_other_row(*other.source, other.frame->row, name, offset);
}

Status route_from_code(void* routing, std::uint32_t route, const Frame& frame) {
  return route_output_row(*static_cast<OutputRouting*>(routing), route, frame);
}

}  // namespace

RowLoopResult<std::unique_ptr<PreparedRowLoop>> prepare_row_loop(const RowLoopInputs& inputs,
                                                                EvalRuntimeState& state) {
  const RowLoopFacts& facts = *inputs.facts;
  auto loop = std::make_unique<PreparedRowLoop>();
  loop->program = compile_program(program_inputs(inputs));
  loop->excluded = ExcludedNames(facts.excluded_names);
  loop->program_projection = OutputProjection{facts.keep_vars, facts.drop_vars, &facts.rename_map};
  for (const RowLoopSource& source : inputs.sources) {
    VARNEL_TRY(LogicalRowView layout, build_source_layout(state.registry, source.cursor, loop->program.mutable_names));
    for (const std::string& target : inputs.program->output_targets) {
      VARNEL_CHECK(ensure_output_target_shape_from_view(*inputs.builders, target, layout, loop->program_projection,
                                                        target_projection(facts, target), loop->excluded));
    }
  }
  return loop;
}

RowLoopStatus run_row_loop(const RowLoopInputs& inputs, PreparedRowLoop& loop, EvalRuntimeState& state) {
  const CompiledProgram& program = loop.program;
  Frame frame(program);
  OutputRouting routing = make_output_routing(program, inputs.facts->output_options, loop.program_projection,
                                              *inputs.builders, loop.excluded);
  OtherRows other_rows;
  other_rows.frame = &frame;
  FunctionContext functions = function_context(state);
  functions.other_rows = OtherRowReader{read_other_row, &other_rows};
  RunContext context{&functions, OutputSink{route_from_code, &routing}, &state.interrupt};

  std::size_t total = 0;
  for (const RowLoopSource& source : inputs.sources) total += source.cursor->row_count;
  // With implicit output the default target receives up to one row per
  // input row.
  if (!program.suppress_implicit_output && routing.default_target) {
    if (OutputBuilderAccumulator* accumulator = routing.targets[*routing.default_target].accumulator) {
      accumulator->reserve_rows(total);
    }
  }
  const std::uint32_t iteration_slot = program.variables[program.iteration_slot].read_slot;
  const std::uint32_t error_slot = program.variables[program.error_slot].read_slot;
  std::uint64_t iteration = 0;

  for (const RowLoopSource& source : inputs.sources) {
    VARNEL_TRY(LogicalRowView layout, build_source_layout(state.registry, source.cursor, program.mutable_names));
    std::vector<std::uint8_t> used = program.read_slots;
    VARNEL_CHECK(bind_output_routing(routing, layout, used));
    VARNEL_TRY(BoundSource bound, bind_source(program, source.name, state.registry, source.cursor, used));
    find_by_changes(program, bound);
    // The variables whose "assigned during this row" flag something reads.
    std::vector<std::uint32_t> assigned_read = program.sum_target_slots;
    for (const OutputTarget& target : routing.targets) {
      for (const auto* reads : {&target.columns, &target.where_columns}) {
        for (const OutputColumnRead& read : *reads) {
          for (const OutputColumnRead::Step& step : read.steps) {
            if (step.when_assigned) assigned_read.push_back(step.slot);
          }
        }
      }
    }
    frame.source = &bound.frame_source;
    other_rows.source = &bound;
    for (std::uint32_t slot : bound.hidden_slots) {
      frame.values[slot].assign_null();
      frame.states[slot] = SlotState::Value;
    }
    const LoopRun run{program, frame, bound};
    const RetainPlan retain = retain_plan(program, bound);

    for (std::size_t row = 0; row < bound.rows; ++row) {
      if (!state.interrupt.poll()) return interrupted();
      if (row == 0 || row >= bound.batch_end) bind_batch(bound, row, frame);
      frame.row = row;
      ++iteration;

      load_row(bound, row, frame);
      for (std::uint32_t slot : bound.owned_slots) frame.values[slot].assign_null();
      for (std::uint32_t slot : bound.owned_state_slots) {
        frame.values[slot].assign_null();
        frame.states[slot] = SlotState::Value;
      }
      for (std::uint32_t slot : assigned_read) frame.assigned[slot] = 0;
      frame.values[iteration_slot].assign_number(static_cast<double>(iteration));
      frame.values[error_slot].assign_number(0);
      for (const InVariable& in : program.in_variables) {
        frame.values[program.variables[in.slot].read_slot].assign_boolean(false);
      }
      if (bound.own_in_slot) frame.values[*bound.own_in_slot].assign_boolean(true);
      if (program.indsname_slot) {
        frame.values[program.variables[*program.indsname_slot].read_slot] = bound.name_text;
      }
      if (program.end_slot) {
        frame.values[program.variables[*program.end_slot].read_slot].assign_boolean(iteration == total &&
                                                                                   total > 0);
      }
      if (retain.general) {
        VARNEL_CHECK(restore_retained(run));
      } else {
        // A value that is there (a source value and a nested cell included)
        // stays; a missing one takes the value retained from the last row.
        for (const RetainPlan::Slot& slot : retain.slots) {
          if (!frame.values[slot.read].is_null()) continue;
          if (frame.states[slot.read] != SlotState::Value) {
            VARNEL_CHECK(restore_retained(run));
            break;
          }
          if (!frame.has_retained[slot.index]) continue;
          frame.values[slot.write] = frame.retained_values[slot.index];
          frame.assigned[slot.write] = 1;
        }
      }
      if (!program.by_variables.empty()) {
        // Where each BY variable's values change was worked out when the
        // source was opened; rows it leaves undecided take the comparison.
        bool decided = true;
        for (std::size_t i = 0; i < program.by_variables.size() && decided; ++i) {
          const std::vector<std::uint8_t>& changes = bound.by_changes[i];
          if (changes.empty()) {
            decided = false;
            break;
          }
          const std::uint8_t first = row == 0 ? 1 : changes[row];
          const std::uint8_t last = row + 1 >= bound.rows ? 1 : changes[row + 1];
          decided = first != 2 && last != 2;
          if (decided) {
            frame.values[program.by_variables[i].first_slot].assign_boolean(first == 1);
            frame.values[program.by_variables[i].last_slot].assign_boolean(last == 1);
          }
        }
        if (!decided) VARNEL_CHECK(set_by_flags(run, row));
      }

      if (program.where_statement != nullptr) {
        VARNEL_TRY(bool keep, where_keeps_row(program, frame, context, state.interrupt));
        if (!keep) continue;
      }

      Result<RunEnd> ended = run_code(program, program.statements_entry, frame, context);
      if (!ended) {
        if (state.interrupt.interrupted) return interrupted();
        return end_with(Diagnostic{"RUNTIME_EXPRESSION_EVALUATION_ERROR", "statement",
                                   "Kovra statement execution failed: " + ended.error()});
      }
      if (retain.general) {
        VARNEL_CHECK(save_retained(run));
      } else {
        for (const RetainPlan::Slot& slot : retain.slots) {
          if (frame.states[slot.read] != SlotState::Value) {
            VARNEL_CHECK(save_retained(run));
            break;
          }
          frame.retained_values[slot.index] = frame.values[slot.read];
          frame.has_retained[slot.index] = 1;
        }
      }
      if (*ended != RunEnd::RowEnded && !program.suppress_implicit_output) {
        if (Status routed = route_output_row(routing, kDefaultTarget, frame); !routed) {
          return end_with(Diagnostic{"RUNTIME_EXPRESSION_EVALUATION_ERROR", "output",
                                     "Kovra output projection failed: " + routed.error()});
        }
      }
      if (*ended == RunEnd::Stopped) return {};
    }
  }
  return {};
}

}  // namespace varnel
