// apply(target, arguments...): calls the Python callable registered under
// the target's text and converts its result. The call itself crosses into
// Python through the context's call_apply hook, which only the Python layer
// installs; without it the registry is empty and every target is unknown.
#pragma once

#include "expressions/functions/builtin_function.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

Result<ScalarValue> eval_apply(BuiltinCall& call);

}  // namespace varnel
