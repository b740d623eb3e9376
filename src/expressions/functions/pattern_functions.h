// prxmatch(pattern, text) and prxchange(pattern, times, text): the pattern
// functions of the builtin table (function_dispatch.cpp).
//
// prxmatch gives the 1-based character position of the leftmost match, or
// 0. prxchange with times <= 0 replaces every non-overlapping match in one
// pass; with times > 0 it makes up to that many passes, each replacing the
// leftmost match of the text the previous pass produced. The patterns come
// from the execution's PatternCache when the context has one.
#pragma once

#include "expressions/functions/builtin_function.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

Result<ScalarValue> eval_prxmatch(BuiltinCall& call);
Result<ScalarValue> eval_prxchange(BuiltinCall& call);

}  // namespace varnel
