#include "runtime/state/eval_runtime_state.h"

#include "source_registry/execution_source_registry.h"

namespace varnel {

EvalRuntimeState::EvalRuntimeState() : registry(ExecutionSourceRegistry::create()) {}

FunctionContext function_context(EvalRuntimeState& state) {
  FunctionContext context;
  context.apply_registry = state.apply_registry.get();
  return context;
}

}  // namespace varnel
