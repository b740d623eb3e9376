// EvalRuntimeState: the mutable state of one execution. The logical row of
// the current source and row, the values the program's statements assign,
// the automatic variables the row loop maintains, the values carried from row
// to row (RETAIN, sum statements), the arrays declared so far, and the
// read-only resources expression evaluation needs (sources, apply() targets,
// format catalogs).
//
// Three spellings of a variable name occur and must not be confused:
//   - the key form (normalize_key): White_Space trimmed, full upper case; the
//     key of the automatic variables, row assignments and sum totals;
//   - the row view's normalised logical name: the same text, but an empty
//     name is an error;
//   - the name exactly as the program writes it: only the retained values
//     are keyed by it.
//
// Automatic variables are held twice: in automatic_variables and in the row
// view's automatic value store, so that name resolution through the view sees
// them like any other column. The automatic variables and the row
// assignments never survive a row; sum totals, retained values, arrays,
// output row counters and row histories live for the whole execution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "expressions/functions/format_catalog.h"
#include "expressions/functions/function_context.h"
#include "expressions/functions/pattern_cache.h"
#include "expressions/functions/row_history.h"
#include "row_view/logical_row_view.h"
#include "util/name_table.h"
#include "util/result.h"
#include "util/string_map.h"
#include "value_ref/owned_value.h"
#include "value_ref/owned_value_map.h"
#include "values/scalar_value.h"

namespace varnel {

struct ExecutionSourceRegistry;
struct NativeArrowRowCursor;
// The Python callables of apply(), defined by the Python layer.
struct ApplyRegistry;

struct EvalRuntimeState {
  // The name ids of this execution: the state's stores use them, and so do
  // the row views the row loop builds for it, so the row path can read and
  // write variables by id.
  std::shared_ptr<NameTable> names;
  std::optional<LogicalRowView> row_view;
  // The value queues of lag() and shift(), one per distance.
  RowHistories row_histories;
  StringMap<double> sum_totals;
  StringMap<OwnedValue> retained_values;
  OwnedValueMap automatic_variables;
  OwnedValueMap row_assignments;
  // Array name as written -> its variable names, from the latest ARRAY
  // statement run for that name.
  StringMap<std::vector<std::string>> arrays;
  // "output:{target}" with the lower-cased target name -> rows counted.
  StringMap<std::uint64_t> output_row_counters;
  std::shared_ptr<ExecutionSourceRegistry> registry;
  std::shared_ptr<const ApplyRegistry> apply_registry;
  // How apply() reaches Python; installed by the Python layer with the
  // registry.
  ApplyCallFn call_apply = nullptr;
  FormatCatalogs format_catalogs;
  // The patterns of prxmatch() and prxchange(), compiled once per execution.
  PatternCache patterns;
  std::size_t current_row_index = 0;
  std::shared_ptr<NativeArrowRowCursor> current_cursor;
  // Polled every few thousand rows and loop iterations so that a long run
  // can be interrupted (Ctrl-C); true means stop now, the poller having
  // recorded why. Null when nothing can interrupt the run.
  bool (*interrupt_requested)(EvalRuntimeState& state) = nullptr;
  // Set once interrupt_requested has said stop.
  bool interrupted = false;
  // The ids of "_N_" and "_ERROR_", set every row.
  std::uint32_t iteration_id = NameTable::kNone;
  std::uint32_t error_id = NameTable::kNone;
  // Iterations left until interrupt_requested is asked again, and how often
  // it has been asked.
  std::uint32_t interrupt_countdown = 4096;
  std::uint64_t interrupt_polls = 0;

  // No row view, empty maps, a new empty registry, row 0, no cursor.
  EvalRuntimeState();
};

// Stores an automatic variable in the row view (when there is one) and in
// automatic_variables; a later value for the same name replaces the earlier.
Status set_automatic_scalar(EvalRuntimeState& state, std::string_view name, ScalarValue value);
// As set_automatic_scalar, for a name already in key form.
Status set_automatic_scalar_key(EvalRuntimeState& state, std::string_view key, ScalarValue value);

// Stores a value a statement assigned: in the row view's owned values (adding
// an owned column for a name the view does not show yet) and in
// row_assignments.
Status store_runtime_scalar(EvalRuntimeState& state, std::string_view name, ScalarValue value);
Status store_runtime_scalar_key(EvalRuntimeState& state, std::string_view key, ScalarValue value);

// The current value of a variable as the row view resolves it, as an owned
// copy (a nested source cell stays a cell reference); nothing when no column
// and no value carries the name.
Result<std::optional<OwnedValue>> get_stateful_owned_value(const EvalRuntimeState& state,
                                                           std::string_view name);
Result<std::optional<OwnedValue>> get_stateful_owned_value_key(const EvalRuntimeState& state,
                                                               NameKey key);

// As the operations above, for the id of a key in state.names. Views built
// for the state share that table; with any other view the key is used.
Status set_automatic_scalar_id(EvalRuntimeState& state, std::uint32_t id, ScalarValue value);
Status store_runtime_scalar_id(EvalRuntimeState& state, std::uint32_t id, ScalarValue value);
Result<std::optional<OwnedValue>> get_stateful_owned_value_id(const EvalRuntimeState& state,
                                                              std::uint32_t id);

// Resolution of a name id through the state's row view: nothing when the
// id is unbound (NameTable::kNone) or the view keeps other names, so that
// the caller takes its by-name path; otherwise what resolve_id gives, with a
// view error as its text.
std::optional<Result<std::optional<ResolvedValue>>> resolve_state_id(const EvalRuntimeState& state,
                                                                     std::uint32_t id);
// The row path's read of a name id (LogicalRowView::ready_scalar_id), or null
// when the full resolution must answer.
const ScalarValue* ready_state_scalar(const EvalRuntimeState& state, std::uint32_t id,
                                      ScalarValue* scratch);

// What the builtin functions of this execution may reach.
FunctionContext function_context(EvalRuntimeState& state);

// Prepares a new row: empties the automatic variables and row assignments
// (and the view's value stores, with Null for every owned column), then sets
// "_N_" to Number(iteration) and "_ERROR_" to Number(0).
Status reset_automatic_scalars(EvalRuntimeState& state, std::uint64_t iteration);

}  // namespace varnel
