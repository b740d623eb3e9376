// lag, lead and shift: values of other rows. They share two modes:
//
//   - the value queue (lag, and shift with a negative offset on a value that
//     is not text): the value passed in n calls of the same distance
//     earlier, from the row histories of the context (row_history.h);
//   - the variable lookup (lead, and shift of a text): the variable of that
//     name n rows away in the current source, read through the context's
//     other-row reader. A row outside the source, or a name no column
//     carries, gives the default; a missing value stays missing.
//
// Offsets are integer arguments (truncated toward zero, NaN as 0, saturating
// at the 64-bit limits); the default is the third argument, else missing.
#pragma once

#include <cstdint>
#include <string_view>

#include "expressions/functions/builtin_function.h"
#include "expressions/functions/function_context.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

// Both modes may consume value and fallback, as builtins consume their
// arguments.
//
// offset > 0 is refused; offset 0 gives value itself; offset -k exchanges
// value in the queue of distance k. A refused call leaves the queues as
// they were.
Result<ScalarValue> shift_value_queue(FunctionContext& context, ScalarValue& value, std::int64_t offset,
                                      ScalarValue& fallback);

Result<ScalarValue> shift_variable_lookup(FunctionContext& context, std::string_view name,
                                          std::int64_t offset, ScalarValue& fallback);

Result<ScalarValue> eval_lag(BuiltinCall& call);
Result<ScalarValue> eval_lead(BuiltinCall& call);
Result<ScalarValue> eval_shift(BuiltinCall& call);

}  // namespace varnel
