#include "runtime/row_loop.h"

#include <optional>

#include "expressions/evaluate.h"
#include "expressions/where_evaluation.h"
#include "output/excluded_names.h"
#include "output/output_builder.h"
#include "row_cursor/native_arrow_row_cursor.h"
#include "runtime/condition_diagnostics.h"
#include "runtime/interrupt.h"
#include "runtime/output_routing.h"
#include "runtime/state/eval_runtime_state.h"
#include "runtime/statement_execution.h"
#include "util/unicode.h"
#include "values/scalar_comparison.h"

namespace varnel {
namespace {

std::unexpected<RowLoopStop> raise_value_error(std::string message) {
  return std::unexpected(RowLoopStop{RowLoopRaise{std::move(message)}});
}

std::unexpected<RowLoopStop> end_with(Diagnostic diagnostic) {
  return std::unexpected(RowLoopStop{std::move(diagnostic)});
}

// A variable the loop reads or writes on every row, with its key form and
// its id in the run's names worked out once.
struct KeyedName {
  std::string name;
  std::string key;
  std::uint32_t id = NameTable::kNone;

  KeyedName(std::string n, NameTable& names) : name(std::move(n)), key(normalize_key(name)) {
    if (!key.empty()) id = names.intern(key);
  }
};

Status set_automatic(EvalRuntimeState& state, const KeyedName& variable, ScalarValue value) {
  // An empty key is reported with the name as written.
  if (variable.id == NameTable::kNone) return set_automatic_scalar(state, variable.name, std::move(value));
  return set_automatic_scalar_id(state, variable.id, std::move(value));
}

struct ByVariable {
  KeyedName variable;
  KeyedName first_lower, first_upper, last_lower, last_upper;

  ByVariable(const std::string& n, NameTable& names)
      : variable(n, names),
        first_lower("first." + n, names),
        first_upper("FIRST." + n, names),
        last_lower("last." + n, names),
        last_upper("LAST." + n, names) {}
};

// Everything the loop needs that is fixed for the whole run.
struct LoopPlan {
  StatementProgram statements;
  std::vector<std::string> mutable_names;
  std::vector<KeyedName> in_vars;
  std::optional<KeyedName> indsname_var;
  std::optional<KeyedName> end_var;
  std::vector<ByVariable> by_vars;
  std::vector<KeyedName> retain_vars;
  ExcludedNames excluded;
  OutputRoutingContext routing;
};

void make_plan(const RowLoopInputs& inputs, NameTable& names, LoopPlan& plan) {
  const RowLoopFacts& facts = *inputs.facts;
  plan.statements = StatementProgram::prepare(inputs.program->statements);
  plan.mutable_names = collect_typed_mutable_column_names(inputs.program->statements);
  for (const std::string& name : facts.retain_vars) plan.retain_vars.emplace_back(name, names);
  plan.excluded = ExcludedNames(facts.excluded_names);
  for (const std::string& name : facts.in_vars) plan.in_vars.emplace_back(name, names);
  if (facts.indsname_var) plan.indsname_var.emplace(*facts.indsname_var, names);
  if (facts.end_var) plan.end_var.emplace(*facts.end_var, names);
  for (const std::string& name : facts.by_vars) plan.by_vars.emplace_back(name, names);

  OutputRoutingContext& routing = plan.routing;
  routing.default_target = inputs.program->default_target;
  routing.declared_targets = inputs.program->output_targets;
  routing.output_options = &facts.output_options;
  routing.program_projection = OutputProjection{facts.keep_vars, facts.drop_vars, &facts.rename_map};
  routing.builders = inputs.builders;
  routing.excluded = &plan.excluded;
}

// The source's view with an owned column for every variable the program
// may assign.
RowLoopStatus build_source_view(const RowLoopSource& source,
                                const std::vector<std::string>& mutable_names,
                                EvalRuntimeState& state, std::optional<LogicalRowView>& view) {
  Result<LogicalRowView> built = build_logical_row_schema_view(state.registry, source.cursor, state.names);
  if (!built) return raise_value_error(built.error());
  for (const std::string& name : mutable_names) {
    LogicalRowStatus added = built->ensure_owned_column(name);
    if (!added) return raise_value_error(to_string(added.error()));
  }
  view.emplace(std::move(*built));
  return {};
}

OutputProjection target_projection(const RowLoopFacts& facts, const std::string& target) {
  auto it = facts.output_options.find(to_lower_full(target));
  if (it == facts.output_options.end()) return OutputProjection{};
  return OutputProjection{it->second.keep_vars, it->second.drop_vars, &it->second.rename_map};
}

// first/last flags of one BY variable on row r of a source of `rows` rows,
// each computed on its own.
// Resolution of a loop variable in a view built for the state's names.
LogicalRowResult<std::optional<ResolvedValue>> resolve_keyed(const LogicalRowView& view,
                                                             const KeyedName& variable) {
  if (variable.id == NameTable::kNone) return view.resolve(variable.name);
  return view.resolve_id(variable.id);
}

// The scalar a loop variable holds on the row path, when it is at hand.
const ScalarValue* ready_value(const EvalRuntimeState& state, const KeyedName& variable,
                               ScalarValue* scratch) {
  return ready_state_scalar(state, variable.id, scratch);
}

// The source column a BY variable reads on neighbouring rows directly, when
// a view of a neighbouring row could never fail (every source cell exists on
// every row) and the variable is a source column of the view. Fixed for a
// source's layout.
std::optional<SourceBinding> direct_by_source(const LogicalRowView& view, const ByVariable& by) {
  if (by.variable.id == NameTable::kNone || !view.every_source_cell_present()) return std::nullopt;
  std::optional<std::size_t> position = view.column_position_id(by.variable.id);
  if (!position) return std::nullopt;
  if (const auto* source = std::get_if<SourceBinding>(&view.columns()[*position].binding)) return *source;
  return std::nullopt;
}

RowLoopStatus set_by_flags(EvalRuntimeState& state, const ByVariable& by, std::size_t row,
                           std::size_t rows, const std::optional<SourceBinding>& direct_source) {
  if (!state.row_view) return raise_value_error("logical row view is required for BY evaluation");
  const LogicalRowView& view = *state.row_view;
  ScalarValue current_scratch;
  const ScalarValue* current_scalar = ready_value(state, by.variable, &current_scratch);
  LogicalRowResult<std::optional<ResolvedValue>> current = std::optional<ResolvedValue>();
  if (current_scalar == nullptr) {
    current = resolve_keyed(view, by.variable);
    if (!current) return raise_value_error(to_string(current.error()));
  }

  auto differs_from_row = [&](std::size_t other) -> std::expected<bool, RowLoopStop> {
    ScalarValue scratch;
    if (direct_source) {
      if (const ScalarValue* value = view.ready_source_scalar_at(*direct_source, other, &scratch)) {
        // Two plain scalars compare as optional_logical_values_equal would.
        Result<bool> equal = current_scalar != nullptr
                                 ? scalar_eq_for_operation(*value, *current_scalar, "BY")
                                 : optional_logical_values_equal(
                                       std::optional<ResolvedValue>(ResolvedValue{ResolvedSourceValue{value}}),
                                       *current, by.variable.name, "BY");
        if (!equal) return raise_value_error(equal.error());
        return !*equal;
      }
    }
    LogicalRowResult<LogicalRowView> neighbour = view.for_row_index(other);
    if (!neighbour) return raise_value_error(to_string(neighbour.error()));
    LogicalRowResult<std::optional<ResolvedValue>> value = resolve_keyed(*neighbour, by.variable);
    if (!value) return raise_value_error(to_string(value.error()));
    // A current value read on the row path compares like its resolution.
    const std::optional<ResolvedValue> current_resolution =
        current_scalar != nullptr ? std::optional<ResolvedValue>(ResolvedValue{ResolvedSourceValue{current_scalar}})
                                  : *current;
    Result<bool> equal = optional_logical_values_equal(*value, current_resolution, by.variable.name, "BY");
    if (!equal) return raise_value_error(equal.error());
    return !*equal;
  };

  bool first = true;
  if (row > 0) {
    auto differs = differs_from_row(row - 1);
    if (!differs) return std::unexpected(differs.error());
    first = *differs;
  }
  bool last = true;
  if (row + 1 < rows) {
    auto differs = differs_from_row(row + 1);
    if (!differs) return std::unexpected(differs.error());
    last = *differs;
  }
  for (const auto& [variable, flag] : {std::pair{&by.first_lower, first}, std::pair{&by.first_upper, first},
                                       std::pair{&by.last_lower, last}, std::pair{&by.last_upper, last}}) {
    // "first.x" and "FIRST.x" share one key: the second write would store the
    // same value again.
    const bool same_as_previous =
        (variable == &by.first_upper && by.first_upper.id == by.first_lower.id) ||
        (variable == &by.last_upper && by.last_upper.id == by.last_lower.id);
    if (same_as_previous && variable->id != NameTable::kNone) continue;
    if (Status set = set_automatic(state, *variable, ScalarValue::boolean(flag)); !set) {
      return raise_value_error(set.error());
    }
  }
  return {};
}

Result<std::optional<OwnedValue>> current_value(EvalRuntimeState& state, const KeyedName& variable) {
  if (variable.id == NameTable::kNone) return get_stateful_owned_value(state, variable.name);
  return get_stateful_owned_value_id(state, variable.id);
}

RowLoopStatus restore_retained(EvalRuntimeState& state, const std::vector<KeyedName>& variables) {
  for (const KeyedName& variable : variables) {
    const std::string& name = variable.name;
    ScalarValue scratch;
    if (const ScalarValue* ready = ready_value(state, variable, &scratch); ready && !ready->is_null()) {
      continue;  // a value that is there stays
    }
    Result<std::optional<OwnedValue>> current = current_value(state, variable);
    if (!current) return raise_value_error(current.error());
    auto retained = state.retained_values.find(name);
    if (retained == state.retained_values.end()) continue;
    if (*current) {
      Result<const ScalarValue*> scalar = (*current)->as_scalar();
      // A value that is there (a source value included) stays.
      if (!scalar || !(*scalar)->is_null()) continue;
    }
    Result<const ScalarValue*> value = retained->second.as_scalar();
    if (!value) {
      return raise_value_error("RETAIN value for column '" + name + "' is not scalar: " + value.error());
    }
    Status stored = variable.id == NameTable::kNone ? store_runtime_scalar(state, name, **value)
                                                    : store_runtime_scalar_id(state, variable.id, **value);
    if (!stored) {
      return raise_value_error(stored.error());
    }
  }
  return {};
}

RowLoopStatus save_retained(EvalRuntimeState& state, const std::vector<KeyedName>& variables) {
  for (const KeyedName& variable : variables) {
    const std::string& name = variable.name;
    ScalarValue scratch;
    if (const ScalarValue* ready = ready_value(state, variable, &scratch)) {
      auto retained = state.retained_values.find(name);
      if (retained != state.retained_values.end()) {
        retained->second = OwnedValue::scalar(*ready);
      } else {
        state.retained_values.emplace(name, OwnedValue::scalar(*ready));
      }
      continue;
    }
    Result<std::optional<OwnedValue>> current = current_value(state, variable);
    if (!current) return raise_value_error(current.error());
    if (!*current) continue;
    if (!(*current)->as_scalar()) {
      return raise_value_error("RETAIN value for column '" + name + "' must be scalar");
    }
    state.retained_values.insert_or_assign(name, std::move(**current));
  }
  return {};
}

// The WHERE statement of the program, evaluated for the current row.
std::expected<bool, RowLoopStop> where_keeps_row(const LoweredStatement& where, EvalRuntimeState& state) {
  if (const auto* deferred = std::get_if<DeferredStatementDescriptor>(&where.payload)) {
    ConditionDiagnostic diagnostic = typed_condition_error_diagnostic(
        where.display_text, deferred->native_cause, deferred->where_syntax_summary);
    return end_with(Diagnostic{diagnostic.code, "where", diagnostic.message});
  }
  const LoweredExpression& condition = std::get<LoweredWhere>(where.payload).condition;
  Result<bool> keep = evaluate_typed_condition(*condition.expr, state);
  if (keep) return *keep;
  if (state.interrupted) return std::unexpected(RowLoopStop{RowLoopInterrupted{}});
  std::string detail;
  if (const auto* deferred = std::get_if<TypedDeferredExpression>(&condition.typed.node)) {
    detail = deferred->where_syntax_summary;
  }
  ConditionDiagnostic diagnostic =
      typed_condition_error_diagnostic(typed_expression_display(condition, where), keep.error(), detail);
  return end_with(Diagnostic{diagnostic.code, "where", diagnostic.message});
}

}  // namespace

RowLoopStatus prepare_row_loop(const RowLoopInputs& inputs, EvalRuntimeState& state) {
  const RowLoopFacts& facts = *inputs.facts;
  const std::vector<std::string> mutable_names =
      collect_typed_mutable_column_names(inputs.program->statements);
  const ExcludedNames excluded(facts.excluded_names);
  const OutputProjection program_projection{facts.keep_vars, facts.drop_vars, &facts.rename_map};
  for (const RowLoopSource& source : inputs.sources) {
    std::optional<LogicalRowView> view;
    VARNEL_CHECK(build_source_view(source, mutable_names, state, view));
    for (const std::string& target : inputs.program->output_targets) {
      Status shaped = ensure_output_target_shape_from_view(
          *inputs.builders, target, *view, program_projection, target_projection(facts, target), excluded);
      if (!shaped) return raise_value_error(shaped.error());
    }
  }
  return {};
}

RowLoopStatus run_row_loop(const RowLoopInputs& inputs, EvalRuntimeState& state) {
  const RowLoopFacts& facts = *inputs.facts;
  LoopPlan plan;
  make_plan(inputs, *state.names, plan);

  std::size_t total = 0;
  for (const RowLoopSource& source : inputs.sources) total += source.cursor->row_count;
  std::uint64_t iteration = 0;
  // With implicit output the default target receives up to one row per
  // input row.
  if (!inputs.program->suppress_implicit_output && inputs.program->default_target) {
    const std::string target =
        resolve_declared_target_name(*inputs.program->default_target, inputs.program->output_targets);
    if (OutputBuilderAccumulator* accumulator = inputs.builders->find(target)) {
      accumulator->reserve_rows(total);
    }
  }

  for (const RowLoopSource& source : inputs.sources) {
    VARNEL_CHECK(build_source_view(source, plan.mutable_names, state, state.row_view));
    state.current_cursor = source.cursor;
    state.current_row_index = 0;
    const std::size_t keep = state.row_view->column_count();
    const std::size_t rows = source.cursor->row_count;
    std::vector<std::optional<SourceBinding>> by_sources;
    for (const ByVariable& by : plan.by_vars) by_sources.push_back(direct_by_source(*state.row_view, by));
    const KeyedName* own_in_var = nullptr;
    if (auto it = facts.in_var_by_dataset.find(to_lower_full(source.name));
        it != facts.in_var_by_dataset.end()) {
      for (const KeyedName& in_var : plan.in_vars) {
        if (in_var.name == it->second) own_in_var = &in_var;
      }
    }
    const ScalarValue source_name = ScalarValue::text(source.name);

    for (std::size_t row = 0; row < rows; ++row) {
      if (Status polled = poll_interrupt(state); !polled) {
        return std::unexpected(RowLoopStop{RowLoopInterrupted{}});
      }
      state.row_view->reset_row_layout(row, keep);
      state.current_row_index = row;
      ++iteration;

      if (Status reset = reset_automatic_scalars(state, iteration); !reset) {
        return raise_value_error(reset.error());
      }
      for (const KeyedName& in_var : plan.in_vars) {
        if (Status set = set_automatic(state, in_var, ScalarValue::boolean(false)); !set) {
          return raise_value_error(set.error());
        }
      }
      if (own_in_var != nullptr) {
        if (Status set = set_automatic(state, *own_in_var, ScalarValue::boolean(true)); !set) {
          return raise_value_error(set.error());
        }
      }
      if (plan.indsname_var) {
        if (Status set = set_automatic(state, *plan.indsname_var, source_name); !set) {
          return raise_value_error(set.error());
        }
      }
      if (plan.end_var) {
        const bool at_end = iteration == total && total > 0;
        if (Status set = set_automatic(state, *plan.end_var, ScalarValue::boolean(at_end)); !set) {
          return raise_value_error(set.error());
        }
      }
      VARNEL_CHECK(restore_retained(state, plan.retain_vars));
      for (std::size_t i = 0; i < plan.by_vars.size(); ++i) {
        VARNEL_CHECK(set_by_flags(state, plan.by_vars[i], row, rows, by_sources[i]));
      }

      if (facts.where_statement != nullptr) {
        auto keep_row = where_keeps_row(*facts.where_statement, state);
        if (!keep_row) return std::unexpected(keep_row.error());
        if (!*keep_row) continue;
      }

      Result<StatementFlags> flags = execute_typed_statement_block(plan.statements, state, plan.routing);
      if (!flags) {
        if (state.interrupted) return std::unexpected(RowLoopStop{RowLoopInterrupted{}});
        return end_with(Diagnostic{"RUNTIME_EXPRESSION_EVALUATION_ERROR", "statement",
                                   "Kovra statement execution failed: " + flags.error()});
      }
      VARNEL_CHECK(save_retained(state, plan.retain_vars));
      if (!flags->row_ended && !inputs.program->suppress_implicit_output) {
        if (Status routed = route_output_row(plan.routing, std::nullopt, state); !routed) {
          return end_with(Diagnostic{"RUNTIME_EXPRESSION_EVALUATION_ERROR", "output",
                                     "Kovra output projection failed: " + routed.error()});
        }
      }
      if (flags->stop) return {};
    }
  }
  return {};
}

}  // namespace varnel
