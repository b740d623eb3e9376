// The numeric functions: abs, ceil, floor, int, round, mod, pow, sqrt, exp,
// log and sign. Each reads its arguments with numeric coercion, so a missing
// argument reads as 0 (abs(.) is 0, exp(.) is 1); only mod() and pow() test
// for a missing argument first and then give a missing result. Results are
// Numbers computed with the C library's functions, with no fuzz.
#pragma once

#include "expressions/functions/builtin_function.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

Result<ScalarValue> builtin_abs(BuiltinCall& call);
Result<ScalarValue> builtin_ceil(BuiltinCall& call);
Result<ScalarValue> builtin_floor(BuiltinCall& call);
Result<ScalarValue> builtin_int(BuiltinCall& call);
// round(x): halves away from zero. round(x, unit): round(x / unit) * unit,
// or x itself for a unit of magnitude below the double epsilon.
Result<ScalarValue> builtin_round(BuiltinCall& call);
Result<ScalarValue> builtin_mod(BuiltinCall& call);
Result<ScalarValue> builtin_pow(BuiltinCall& call);
Result<ScalarValue> builtin_sqrt(BuiltinCall& call);
Result<ScalarValue> builtin_exp(BuiltinCall& call);
// log(x) natural; log(x, base) as ln(x) / ln(base).
Result<ScalarValue> builtin_log(BuiltinCall& call);
Result<ScalarValue> builtin_sign(BuiltinCall& call);

}  // namespace varnel
