/*
 * Runs apply() through the context's call_apply hook when both the hook and the registry are set;
 * otherwise it fails, naming the first argument's text as an unknown target.
 */
#include "expressions/functions/apply_function.h"

#include <string>

#include "expressions/functions/function_arguments.h"

namespace varnel {

Result<ScalarValue> eval_apply(BuiltinCall& call) {
  if (call.context.call_apply != nullptr && call.context.apply_registry != nullptr) {
    return call.context.call_apply(call);
  }
  std::string scratch;
  VARNEL_TRY(std::string_view target, text_argument(call.arguments[0], scratch));
  return fail("Unknown apply function: " + std::string(target));
}

}  // namespace varnel
