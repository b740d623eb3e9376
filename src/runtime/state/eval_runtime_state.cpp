#include "runtime/state/eval_runtime_state.h"

#include "source_registry/execution_source_registry.h"

namespace varnel {

EvalRuntimeState::EvalRuntimeState() : registry(ExecutionSourceRegistry::create()) {}

FunctionContext function_context(EvalRuntimeState& state) {
  FunctionContext context;
  context.row_histories = &state.row_histories;
  context.apply_registry = state.apply_registry.get();
  context.call_apply = state.call_apply;
  context.catalogs = &state.format_catalogs;
  context.patterns = &state.patterns;
  context.interrupted = &state.interrupt.interrupted;
  return context;
}

}  // namespace varnel
