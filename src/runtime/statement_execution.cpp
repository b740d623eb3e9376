/*
 * Runs the lowered statements of one row against the runtime state. StatementProgram::prepare
 * pairs each block opener with its END once. A short-lived Runner then walks a range of
 * statements: it dispatches assignments, SUM, OUTPUT and ARRAY, handles IF / ELSE IF / ELSE
 * chains, and runs DO groups and counted DO loops by recursing into the statements between the
 * opener and its END. A delete or stop comes back as StatementFlags and unwinds every enclosing
 * call at once. The vector given to prepare must stay alive and unchanged while the program runs,
 * because only its address is kept.
 */
#include "runtime/statement_execution.h"

#include <cmath>
#include <limits>

#include "expressions/evaluate.h"
#include "runtime/condition_diagnostics.h"
#include "runtime/interrupt.h"
#include "runtime/output_routing.h"
#include "runtime/state/eval_runtime_state.h"
#include "util/string_map.h"
#include "util/unicode.h"
#include "values/coercions.h"

namespace varnel {
namespace {

using Statements = std::vector<LoweredStatement>;

// ------------------------------------------------------------ block structure

const LoweredStatement* action_statement(const std::optional<LoweredInlineAction>& action) {
  // Yields the inner statement only when the action holds one; no action, or a deferred action,
  // gives nullptr, so callers treat both as "no inner statement".
  if (!action) return nullptr;
  if (const auto* statement = std::get_if<std::unique_ptr<LoweredStatement>>(&*action)) {
    return statement->get();
  }
  return nullptr;
}

// An ELSE DO: an else statement whose action is a DO statement.
bool is_do_action(const std::optional<LoweredInlineAction>& action) {
  const LoweredStatement* statement = action_statement(action);
  return statement != nullptr && statement->kind == "DO";
}

// These are the statements that END pairs with: IF THEN DO and ELSE IF THEN DO (through
// is_then_do), ELSE DO, every DO, and a deferred DO, which still needs its END matched so the
// block can be skipped or reported. An IF or ELSE with an inline action opens nothing.
bool opens_block(const LoweredStatement& statement) {
  switch (statement.variant()) {
    case LoweredVariant::If:
      return std::get<LoweredIf>(statement.payload).is_then_do;
    case LoweredVariant::Else:
      return is_do_action(std::get<LoweredElse>(statement.payload).action);
    case LoweredVariant::Do:
      return true;
    case LoweredVariant::Deferred:
      return statement.kind == "DO";
    default:
      return false;
  }
}

// Both the variant and the kind must match; an End-variant statement of another kind neither
// closes a block nor opens one.
bool is_end(const LoweredStatement& statement) {
  return statement.variant() == LoweredVariant::End && statement.kind == "END";
}

// -------------------------------------------------------------- the run state

struct Runner {
  // Statements plus the END index of each opener, as computed by prepare.
  const StatementProgram& program;
  // Holds every value the statements read and write, including arrays, SUM totals and the
  // assignments made in this row; the runner itself keeps no data between calls.
  EvalRuntimeState& state;
  OutputRoutingContext& context;

  const Statements& statements() const { return *program.statements; }

  // An END at or beyond limit counts as missing, so a block can never close outside the range
  // being run. For example, a DO at 3 whose END is at 9 fails inside a range that ends at 8.
  std::optional<std::size_t> matching_end(std::size_t opener, std::size_t limit) const {
    std::size_t end = program.matching_end[opener];
    if (end == StatementProgram::npos || end >= limit) return std::nullopt;
    return end;
  }

  // Each runner returns StatementFlags. A set flag makes every caller return it at once, so no
  // statement after a DELETE or STOP in the row runs.
  Result<StatementFlags> run_range(std::size_t from, std::size_t to);
  Result<std::size_t> run_if_chain(std::size_t index, std::size_t to, StatementFlags& flags);
  Result<std::size_t> run_if_branch(std::size_t index, std::size_t to, const char* missing_end,
                                    bool& taken, StatementFlags& flags);
  Result<std::size_t> skip_branch(std::size_t index, std::size_t to, const char* missing_end);
  Result<StatementFlags> run_do_range(const LoweredDo& loop, std::size_t from, std::size_t to);
  Result<StatementFlags> run_do_action(const std::optional<LoweredInlineAction>& action,
                                       std::size_t from, std::size_t to);
  Result<StatementFlags> run_inline_action(const std::optional<LoweredInlineAction>& action);
  Result<StatementFlags> run_inline_statement(const LoweredStatement& statement);
  Status assign(const LoweredStatement& statement, const LoweredAssign& assign, bool wrap_errors);
  Status sum(const LoweredSum& sum);
  Status route_output(const LoweredOutput& output);
};

// Assignments get the same prefix that assign() puts on evaluation failures, so a deferred
// assignment reads like a failed one.
std::string deferred_statement_error(const LoweredStatement& statement,
                                     const DeferredStatementDescriptor& deferred) {
  if (statement.kind == "ASSIGN") {
    return "assignment expression failed: '" + statement.display_text + "': " + deferred.native_cause;
  }
  return deferred.native_cause;
}

Status store_name(EvalRuntimeState& state, const std::string& name, const std::string& key,
                  std::uint32_t id, ScalarValue value) {
  // Prefers the id bound to this run, then the normalized key.
  if (id != NameTable::kNone) return store_runtime_scalar_id(state, id, std::move(value));
  // An empty key reports the name as written.
  if (key.empty()) return store_runtime_scalar(state, name, std::move(value));
  return store_runtime_scalar_key(state, key, std::move(value));
}

// The current value of a name target, by id when bound to this run.
Result<std::optional<ResolvedValue>> resolve_target(const EvalRuntimeState& state,
                                                    const LoweredNameTarget& target) {
  // Falls back to a lookup by the written name when the id lookup gives nothing.
  if (auto resolved = resolve_state_id(state, target.name_id)) return std::move(*resolved);
  return resolve_value(target.name, state);
}

// Loop bounds and array positions read numbers as 64-bit integers: truncated
// toward zero, NaN as 0, saturated at the ends of the range.
std::int64_t truncate_to_i64(double value) {
  // For example, 2.9 gives 2, -2.9 gives -2, and 1e30 gives the largest int64.
  if (std::isnan(value)) return 0;
  // The literal rounds to 2^63 as a double, the first value a cast could not represent; converting
  // such a double to an integer is undefined, so both ends are clamped before the cast.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

Result<bool> condition_value(const LoweredExpression& condition, EvalRuntimeState& state) {
  // Errors from evaluation or from the boolean coercion are passed back unchanged.
  VARNEL_TRY(ScalarValue value, eval_expression_tree(*condition.expr, state));
  return coerce_scalar_to_bool(value);
}

// ------------------------------------------------------------------ the range

Result<StatementFlags> Runner::run_range(std::size_t from, std::size_t to) {
  // The index is advanced by hand because IF chains, ELSE and DO blocks jump past their own
  // statements and END.
  std::size_t i = from;
  while (i < to) {
    const LoweredStatement& statement = statements()[i];
    switch (statement.variant()) {
      case LoweredVariant::Assign:
        VARNEL_CHECK(assign(statement, std::get<LoweredAssign>(statement.payload), true));
        ++i;
        break;
      case LoweredVariant::Sum:
        VARNEL_CHECK(sum(std::get<LoweredSum>(statement.payload)));
        ++i;
        break;
      case LoweredVariant::Output:
        VARNEL_CHECK(route_output(std::get<LoweredOutput>(statement.payload)));
        ++i;
        break;
      case LoweredVariant::If: {
        StatementFlags flags;
        // run_if_chain returns the index after the whole chain, including every ELSE IF, ELSE and
        // block END it consumed.
        VARNEL_TRY(i, run_if_chain(i, to, flags));
        if (flags.any()) return flags;
        break;
      }
      case LoweredVariant::Else:
        // Every ELSE that follows an IF chain is consumed by it; one met here
        // has no IF before it and is skipped with its action's statement.
        i += 2;
        break;
      case LoweredVariant::Do: {
        const auto& loop = std::get<LoweredDo>(statement.payload);
        // The END is required even for a loop that will run zero times, so that the walk can
        // resume after it.
        std::optional<std::size_t> end = matching_end(i, to);
        if (!end) return fail("DO statement missing matching END");
        const bool has_var = loop.loop_var.has_value();
        const bool has_start = loop.start.has_value();
        const bool has_end = loop.end.has_value();
        // A counted loop runs the statements strictly between DO and END, then the walk resumes
        // after the END.
        if (has_var && has_start && has_end) {
          VARNEL_TRY(StatementFlags flags, run_do_range(loop, i + 1, *end));
          if (flags.any()) return flags;
          i = *end + 1;
        } else if (has_var || has_start || has_end) {
          return fail("invalid typed DO loop specification");
        } else {
          // A plain DO group runs only as the action of IF THEN DO / ELSE DO.
          return fail("unsupported DO statement: " + statement.display_text);
        }
        break;
      }
      case LoweredVariant::Array: {
        const auto& array = std::get<LoweredArray>(statement.payload);
        // A later ARRAY with the same name replaces the earlier variable list.
        state.arrays.insert_or_assign(array.array_name, array.variables);
        ++i;
        break;
      }
      case LoweredVariant::Delete:
        // DELETE ends the row at once; the first flag is the one a false subsetting IF sets.
        return StatementFlags{true, false};
      case LoweredVariant::Stop:
        return StatementFlags{false, true};
      case LoweredVariant::End:
        // A block's END is never inside the range its body runs in, so an END met here has no
        // opener in this range; it ends the walk without flags.
        return StatementFlags{};
      case LoweredVariant::Deferred: {
        const auto& deferred = std::get<DeferredStatementDescriptor>(statement.payload);
        // A deferred DO with no END reports the missing END rather than its deferred cause.
        if (statement.kind == "DO" && !matching_end(i, to)) {
          return fail("DO statement missing matching END");
        }
        return fail(deferred_statement_error(statement, deferred));
      }
      default:
        // DATA, SET, WHERE, name lists, LABEL, RENAME and RUN were used by
        // the row loop before the first row; SKIPPED does nothing.
        ++i;
        break;
    }
  }
  return StatementFlags{};
}

// ------------------------------------------------------------------ IF chains

// Runs an IF or ELSE IF whose branch is not yet taken; returns the index
// after it (after its block's END for THEN DO).
Result<std::size_t> Runner::run_if_branch(std::size_t index, std::size_t to,
                                          const char* missing_end, bool& taken,
                                          StatementFlags& flags) {
  const auto& branch = std::get<LoweredIf>(statements()[index].payload);
  // The condition is evaluated before the END lookup, so a failing condition is reported even when
  // the block also lacks its END.
  VARNEL_TRY(bool condition, condition_value(branch.condition, state));
  if (branch.is_then_do) {
    std::optional<std::size_t> end = matching_end(index, to);
    if (!end) return fail(missing_end);
    if (condition) {
      taken = true;
      VARNEL_TRY(flags, run_do_action(branch.then_action, index + 1, *end));
    }
    // The index after END is returned whether or not the branch ran, so a false THEN DO skips its
    // whole block.
    return *end + 1;
  }
  if (condition) {
    taken = true;
    // An inline action is the single statement held in the payload, so the next element is index +
    // 1.
    VARNEL_TRY(flags, run_inline_action(branch.then_action));
  }
  return index + 1;
}

// Skips an ELSE IF or ELSE whose chain already took a branch, with its block.
Result<std::size_t> Runner::skip_branch(std::size_t index, std::size_t to, const char* missing_end) {
  // An element without a block carries its action in its payload, so skipping it is one step.
  if (!opens_block(statements()[index])) return index + 1;
  std::optional<std::size_t> end = matching_end(index, to);
  if (!end) return fail(missing_end);
  return *end + 1;
}

Result<std::size_t> Runner::run_if_chain(std::size_t index, std::size_t to, StatementFlags& flags) {
  const auto& head = std::get<LoweredIf>(statements()[index].payload);
  // A subsetting IF has neither an action nor a DO. A true condition keeps the row; a false one
  // sets row_ended, which run_range returns at once.
  if (head.is_subset && !head.then_action && !head.is_then_do) {
    VARNEL_TRY(bool keep, condition_value(head.condition, state));
    if (!keep) flags.row_ended = true;
    return index + 1;
  }

  // True once any branch of this chain has run; every later ELSE IF and ELSE is then skipped.
  bool taken = false;
  VARNEL_TRY(std::size_t next,
             run_if_branch(index, to, "IF THEN DO block missing matching END", taken, flags));
  if (flags.any()) return next;

  // Consumes the ELSE IF and ELSE elements that follow. Any other statement ends the chain, and
  // its index is returned so that run_range runs it next.
  while (next < to) {
    const LoweredStatement& element = statements()[next];
    const bool deferred = element.variant() == LoweredVariant::Deferred;
    if (element.kind == "ELSE IF" && (element.variant() == LoweredVariant::If || deferred)) {
      // A deferred ELSE IF fails only when it would have been evaluated. After a taken branch it
      // is stepped over as a single statement.
      if (deferred) {
        if (!taken) {
          return fail(std::get<DeferredStatementDescriptor>(element.payload).native_cause);
        }
        ++next;
      } else if (!taken) {
        VARNEL_TRY(next, run_if_branch(next, to, "ELSE IF THEN DO block missing matching END",
                                       taken, flags));
      } else {
        VARNEL_TRY(next, skip_branch(next, to, "ELSE IF THEN DO block missing matching END"));
      }
      if (flags.any()) return next;
      continue;
    }
    if (element.kind == "ELSE" && (element.variant() == LoweredVariant::Else || deferred)) {
      if (deferred) {
        if (!taken) {
          return fail(std::get<DeferredStatementDescriptor>(element.payload).native_cause);
        }
        // An ELSE always ends the chain, so the function returns here rather than looping.
        return next + 1;
      }
      const auto& otherwise = std::get<LoweredElse>(element.payload);
      // After a taken branch, an ELSE with a DO block is skipped through its END, and an inline
      // ELSE is skipped as one statement.
      if (taken) return skip_branch(next, to, "ELSE DO block missing matching END");
      if (is_do_action(otherwise.action)) {
        std::optional<std::size_t> end = matching_end(next, to);
        if (!end) return fail("ELSE DO block missing matching END");
        VARNEL_TRY(flags, run_do_action(otherwise.action, next + 1, *end));
        return *end + 1;
      }
      VARNEL_TRY(flags, run_inline_action(otherwise.action));
      return next + 1;
    }
    break;
  }
  return next;
}

// ---------------------------------------------------------------- DO and actions

Result<StatementFlags> Runner::run_do_range(const LoweredDo& loop, std::size_t from, std::size_t to) {
  // Both bounds are evaluated once, start first, so the body cannot change how often it runs. For
  // example, start 1.7 and end 3.2 give i = 1, 2, 3.
  VARNEL_TRY(ScalarValue start_value, eval_expression_tree(*loop.start->expr, state));
  VARNEL_TRY(double start_number, coerce_scalar_to_number_for_operation(start_value, "numeric coercion"));
  VARNEL_TRY(ScalarValue end_value, eval_expression_tree(*loop.end->expr, state));
  VARNEL_TRY(double end_number, coerce_scalar_to_number_for_operation(end_value, "numeric coercion"));
  const std::int64_t start = truncate_to_i64(start_number);
  const std::int64_t end = truncate_to_i64(end_number);
  // Zero iterations: the loop variable is not assigned at all.
  if (end < start) return StatementFlags{};
  // Counting with a check before the increment, so an end at the largest
  // integer stops there instead of overflowing.
  for (std::int64_t i = start;; ++i) {
    // Each iteration polls the interrupt hook, so a long loop inside one row can be stopped.
    VARNEL_CHECK(poll_interrupt(state));
    // The counter i, not the stored variable, drives the loop, so an assignment to the loop
    // variable in the body is overwritten on the next iteration.
    VARNEL_CHECK(store_name(state, *loop.loop_var, loop.loop_key, loop.loop_id,
                            ScalarValue::number(static_cast<double>(i))));
    VARNEL_TRY(StatementFlags flags, run_range(from, to));
    if (flags.any()) return flags;
    // After a full loop the variable holds end; for the example above it keeps 3.
    if (i == end) break;
  }
  return StatementFlags{};
}

Result<StatementFlags> Runner::run_do_action(const std::optional<LoweredInlineAction>& action,
                                             std::size_t from, std::size_t to) {
  // With no action stored, the block body runs once as a plain group.
  if (!action) return run_range(from, to);
  if (const auto* deferred = std::get_if<DeferredStatementDescriptor>(&*action)) {
    return fail(deferred->native_cause);
  }
  const LoweredStatement& statement = *std::get<std::unique_ptr<LoweredStatement>>(*action);
  // An action whose statement is not a DO still runs the block body once as a plain group.
  if (statement.kind != "DO") return run_range(from, to);
  if (statement.variant() == LoweredVariant::Deferred) {
    return fail(std::get<DeferredStatementDescriptor>(statement.payload).native_cause);
  }
  if (statement.variant() != LoweredVariant::Do) return fail("invalid typed DO action");
  const auto& loop = std::get<LoweredDo>(statement.payload);
  // Counts the loop parts that are present: none means a plain group, all three mean a counted
  // loop, and any other count is rejected, as in run_range.
  const int present = int(loop.loop_var.has_value()) + int(loop.start.has_value()) +
                      int(loop.end.has_value());
  if (present == 0) return run_range(from, to);
  if (present == 3) return run_do_range(loop, from, to);
  return fail("invalid typed DO action");
}

Result<StatementFlags> Runner::run_inline_action(const std::optional<LoweredInlineAction>& action) {
  // A missing action does nothing and leaves the flags clear.
  if (!action) return StatementFlags{};
  if (const auto* deferred = std::get_if<DeferredStatementDescriptor>(&*action)) {
    return fail(deferred->native_cause);
  }
  return run_inline_statement(*std::get<std::unique_ptr<LoweredStatement>>(*action));
}

Result<StatementFlags> Runner::run_inline_statement(const LoweredStatement& statement) {
  switch (statement.variant()) {
    case LoweredVariant::Assign:
      // Inline assignments pass evaluation errors through without the statement-text prefix that
      // run_range adds.
      VARNEL_CHECK(assign(statement, std::get<LoweredAssign>(statement.payload), false));
      return StatementFlags{};
    case LoweredVariant::Sum:
      VARNEL_CHECK(sum(std::get<LoweredSum>(statement.payload)));
      return StatementFlags{};
    case LoweredVariant::Output:
      VARNEL_CHECK(route_output(std::get<LoweredOutput>(statement.payload)));
      return StatementFlags{};
    case LoweredVariant::Delete:
      return StatementFlags{true, false};
    case LoweredVariant::Stop:
      return StatementFlags{false, true};
    case LoweredVariant::Deferred:
      return fail(std::get<DeferredStatementDescriptor>(statement.payload).native_cause);
    default:
      // IF, DO, ARRAY and every other kind are rejected when used as an inline action.
      return fail("unsupported typed inline action kind: " + statement.kind);
  }
}

// ------------------------------------------------------ assignment, sum, output

Status Runner::assign(const LoweredStatement& statement, const LoweredAssign& assignment,
                      bool wrap_errors) {
  // The value is evaluated before an array index, and nothing is stored when either evaluation
  // fails.
  Result<ScalarValue> value = eval_expression_tree(*assignment.value.expr, state);
  if (!value) {
    if (!wrap_errors) return fail(std::move(value).error());
    return fail("assignment expression failed: '" +
                typed_expression_display(assignment.value, statement) + "': " + value.error());
  }
  if (const auto* name = std::get_if<LoweredNameTarget>(&assignment.target)) {
    return store_name(state, name->name, name->key, name->name_id, std::move(*value));
  }
  const auto& element = std::get<LoweredArrayElementTarget>(assignment.target);
  VARNEL_TRY(ScalarValue index, eval_expression_tree(*element.index.expr, state));
  VARNEL_TRY(double position, coerce_scalar_to_number_for_operation(index, "numeric coercion"));
  // The numeric position picks a variable name from the array's list; the value is then stored by
  // that name, not by a bound id.
  VARNEL_TRY(std::string_view variable, resolve_array_variable_name(state, element.name, position));
  return store_runtime_scalar(state, std::string(variable), std::move(*value));
}

NameKey target_key(const LoweredNameTarget& target) {
  // The hash is worked out when the program is bound to the run.
  return target.key_hash != 0 ? NameKey{target.key, target.key_hash} : NameKey::of(target.key);
}

double absent_sum_base(const EvalRuntimeState& state, NameKey key) {
  // SUM totals persist in the state under the normalized key; a name without a total starts from
  // 0.
  auto it = state.sum_totals.find(key);
  return it == state.sum_totals.end() ? 0.0 : it->second;
}

Status Runner::sum(const LoweredSum& statement) {
  // Validation admits only name targets for SUM.
  const auto& target = std::get<LoweredNameTarget>(statement.target);
  VARNEL_TRY(ScalarValue increment_value, eval_expression_tree(*statement.increment.expr, state));
  double increment = 0.0;
  // A missing increment adds 0; for example, a target of 5 and a missing increment gives 5.
  if (!increment_value.is_null()) {
    Result<double> number = coerce_scalar_to_number_for_operation(increment_value, "numeric coercion");
    if (!number) {
      return fail("SUM statement target '" + target.name + "' requires a numeric increment: " +
                  number.error());
    }
    increment = *number;
  }

  VARNEL_TRY(std::optional<ResolvedValue> current, resolve_target(state, target));
  double base = 0.0;
  // When the name resolves to nothing, the running total from earlier SUMs is the base.
  if (!current) {
    base = absent_sum_base(state, target_key(target));
  } else {
    const ScalarValue* scalar = nullptr;
    std::string nested_error;
    // Only a source value, or an owned or automatic value that converts to a scalar, gives a
    // number; a complex source cell fails with its access error.
    std::visit(
        [&](const auto& resolved) {
          using T = std::decay_t<decltype(resolved)>;
          if constexpr (std::is_same_v<T, ResolvedSourceValue>) {
            scalar = resolved.value;
          } else if constexpr (std::is_same_v<T, ResolvedSourceCell>) {
            nested_error = resolved.cell.access_error("scalar conversion");
          } else {
            Result<const ScalarValue*> owned = resolved.value->as_scalar();
            if (owned) {
              scalar = *owned;
            } else {
              nested_error = owned.error();
            }
          }
        },
        *current);
    if (scalar == nullptr) {
      return fail("complex access is unsupported for column '" + target.name +
                  "' during SUM statement: " + nested_error);
    }
    if (scalar->is_null()) {
      // A target assigned missing earlier in this row restarts from 0.
      const bool assigned_this_row = target.name_id != NameTable::kNone
                                         ? state.row_assignments.contains_id(target.name_id)
                                         : state.row_assignments.contains(target.key);
      // For example, with an earlier total of 10: after x = . in this row, SUM x + 2 gives 2;
      // without that assignment it gives 12.
      base = assigned_this_row ? 0.0 : absent_sum_base(state, target_key(target));
    } else {
      Result<double> number = coerce_scalar_to_number_for_operation(*scalar, "numeric coercion");
      if (!number) {
        return fail("SUM statement target '" + target.name + "' requires a numeric target value: " +
                    number.error());
      }
      base = *number;
    }
  }
  const double total = base + increment;
  // An existing total is updated in place, found by the hashed key; otherwise a new entry is added
  // under the key string.
  if (auto it = state.sum_totals.find(target_key(target)); it != state.sum_totals.end()) {
    it->second = total;
  } else {
    state.sum_totals.emplace(target.key, total);
  }
  // The new total is written both to sum_totals and to the target itself, so later statements in
  // the row read it.
  return store_name(state, target.name, target.key, target.name_id, ScalarValue::number(total));
}

Status Runner::route_output(const LoweredOutput& output) {
  // Without targets, the row goes to the default route. With targets, it is routed once per routed
  // name, in order, and the first failure stops the rest.
  if (output.targets.empty()) return route_output_row(context, std::nullopt, state);
  for (const std::string& name : output.routed_names) VARNEL_CHECK(route_output_row(context, name, state));
  return ok();
}

void collect_names(const LoweredStatement& statement, std::vector<std::string>& names,
                   StringSet& seen) {
  // Names are trimmed, blank ones are dropped, and duplicates are found by normalized key, so the
  // first spelling and the first appearance win.
  auto add = [&](std::string_view name) {
    std::string_view trimmed = trim_unicode_white_space(name);
    if (trimmed.empty()) return;
    if (seen.insert(normalize_key(trimmed)).second) names.emplace_back(trimmed);
  };
  switch (statement.variant()) {
    case LoweredVariant::Assign:
      // Assignments to array elements are not collected; only name targets are.
      if (const auto* name = std::get_if<LoweredNameTarget>(&std::get<LoweredAssign>(statement.payload).target)) {
        add(name->name);
      }
      break;
    case LoweredVariant::Sum:
      if (const auto* name = std::get_if<LoweredNameTarget>(&std::get<LoweredSum>(statement.payload).target)) {
        add(name->name);
      }
      break;
    case LoweredVariant::NameList:
      if (statement.kind == "RETAIN") {
        for (const LoweredName& name : std::get<LoweredNameList>(statement.payload).names) add(name.name);
      }
      break;
    case LoweredVariant::Do: {
      const auto& loop = std::get<LoweredDo>(statement.payload);
      if (loop.loop_var) add(*loop.loop_var);
      break;
    }
    case LoweredVariant::Array:
      for (const std::string& variable : std::get<LoweredArray>(statement.payload).variables) add(variable);
      break;
    case LoweredVariant::If:
      // An inline IF or ELSE action is searched like a top-level statement, so a target inside it
      // is collected too.
      if (const LoweredStatement* inner = action_statement(std::get<LoweredIf>(statement.payload).then_action)) {
        collect_names(*inner, names, seen);
      }
      break;
    case LoweredVariant::Else:
      if (const LoweredStatement* inner = action_statement(std::get<LoweredElse>(statement.payload).action)) {
        collect_names(*inner, names, seen);
      }
      break;
    default:
      break;
  }
}

}  // namespace

std::optional<std::size_t> find_typed_matching_end(const Statements& statements, std::size_t opener,
                                                   std::size_t limit) {
  // Counts nested openers. For example, DO at 0, IF THEN DO at 1, END at 2 and END at 3: depth
  // rises to 2 at 1, falls back to 1 at 2, and 3 is returned.
  std::size_t depth = 1;
  // The scan stops at limit or at the end of the list, whichever comes first, and gives nothing if
  // the depth never closes.
  for (std::size_t i = opener + 1; i < limit && i < statements.size(); ++i) {
    const LoweredStatement& statement = statements[i];
    if (is_end(statement)) {
      if (depth == 1) return i;
      --depth;
    } else if (opens_block(statement)) {
      ++depth;
    }
  }
  return std::nullopt;
}

StatementProgram StatementProgram::prepare(const Statements& statements) {
  StatementProgram program;
  program.statements = &statements;
  // Openers that never close keep npos, and matching_end then reports them as missing.
  program.matching_end.assign(statements.size(), npos);
  // One backward-compatible forward scan per opener would be quadratic for
  // long programs; a stack of open blocks finds every match in one pass and
  // gives the same answer as the depth count from each opener.
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (is_end(statements[i])) {
      // An END with no open block is left unmatched and changes nothing.
      if (!open.empty()) {
        program.matching_end[open.back()] = i;
        open.pop_back();
      }
    } else if (opens_block(statements[i])) {
      open.push_back(i);
    }
  }
  return program;
}

Result<StatementFlags> execute_typed_statement_range(const StatementProgram& program,
                                                     std::size_t from, std::size_t to,
                                                     EvalRuntimeState& state,
                                                     OutputRoutingContext& context) {
  // A new Runner for each call; anything that must survive between calls lives in state.
  Runner runner{program, state, context};
  return runner.run_range(from, to);
}

Result<StatementFlags> execute_typed_statement_block(const StatementProgram& program,
                                                     EvalRuntimeState& state,
                                                     OutputRoutingContext& context) {
  return execute_typed_statement_range(program, 0, program.statements->size(), state, context);
}

std::vector<std::string> collect_typed_mutable_column_names(const Statements& statements) {
  // Returns the names that the statements may write, in order of first appearance.
  std::vector<std::string> names;
  StringSet seen;
  for (const LoweredStatement& statement : statements) collect_names(statement, names, seen);
  return names;
}

std::string typed_expression_display(const LoweredExpression& expression,
                                     const LoweredStatement& statement) {
  // A deferred expression carries its own text. Otherwise the expression's span is cut out of the
  // statement's display text, offset by where the statement starts.
  if (const auto* deferred = std::get_if<TypedDeferredExpression>(&expression.typed.node)) {
    return deferred->display_text;
  }
  return display_slice(statement.display_text, statement.span.start, expression.typed.span.start,
                       expression.typed.span.end);
}

}  // namespace varnel
