// EvalRuntimeState: the resources of one execution that outlive its rows
// and that the row loop hands to what it runs: the sources, the apply()
// targets and the hook that reaches Python, the format catalogs, the compiled
// patterns, the queues of the row-history functions, and the hook that lets a
// long run be interrupted. The values of the rows themselves live in the compiled
// program's frame (program/frame.h).
#pragma once

#include <memory>

#include "expressions/functions/format_catalog.h"
#include "expressions/functions/function_context.h"
#include "expressions/functions/pattern_cache.h"
#include "expressions/functions/row_history.h"
#include "program/run_program.h"

namespace varnel {

struct ExecutionSourceRegistry;
// The Python callables of apply(), defined by the Python layer.
struct ApplyRegistry;

struct EvalRuntimeState {
  // The value queues of lag() and shift(), one per distance.
  RowHistories row_histories;
  std::shared_ptr<ExecutionSourceRegistry> registry;
  std::shared_ptr<const ApplyRegistry> apply_registry;
  // How apply() reaches Python; installed by the Python layer with the
  // registry.
  ApplyCallFn call_apply = nullptr;
  FormatCatalogs format_catalogs;
  // The patterns of prxmatch() and prxchange(), compiled once per execution.
  PatternCache patterns;
  // Polled every few thousand rows and loop iterations so that a long run
  // can be interrupted (Ctrl-C); its hook is set by the driver. A function
  // that fails because of a Python exception that must reach the caller
  // (a Ctrl-C inside an apply() callable) sets interrupt.interrupted too.
  InterruptPoll interrupt;

  // Empty queues and catalogs and a new empty registry.
  EvalRuntimeState();
};

// What the builtin functions of this execution may reach; the row loop adds
// the reader of other rows, which needs the current source.
FunctionContext function_context(EvalRuntimeState& state);

}  // namespace varnel
