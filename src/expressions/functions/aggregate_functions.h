// The aggregate and missing-value functions: sum, mean, max, min, nmiss,
// cmiss and missing. They take their arguments in order and skip the
// missing ones: a missing argument is Null or an empty Text (a Text of
// blanks is not missing). Every other argument is read with numeric
// coercion, and the first failure is the call's result.
//
//   sum    0 plus the values, added in order (0 when none is left)
//   mean   the sum divided by the count (NaN when none is left)
//   max    the largest value, min the smallest (missing when none is left)
//   nmiss, cmiss  the count of missing arguments, without any coercion
//   missing(x)    whether x is missing
#pragma once

#include "expressions/functions/builtin_function.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

Result<ScalarValue> builtin_sum(BuiltinCall& call);
Result<ScalarValue> builtin_mean(BuiltinCall& call);
Result<ScalarValue> builtin_max(BuiltinCall& call);
Result<ScalarValue> builtin_min(BuiltinCall& call);
// nmiss and cmiss count the same thing.
Result<ScalarValue> builtin_nmiss(BuiltinCall& call);
Result<ScalarValue> builtin_missing(BuiltinCall& call);

}  // namespace varnel
