// The binary operators of the language applied to two operands.
//
//   + - * / ** mod   missing if either operand is missing, else a Number of
//                    the IEEE result (1/0 is +inf, 0/0 NaN; mod keeps the
//                    sign of the left operand). "+" of two texts joins them.
//   and, or          truth values, left first; a decided left operand skips
//                    the coercion of the right one (and so its errors).
//   = != < <= > >=   scalar_comparison.h; a missing value takes part as 0.
//
// Message contexts: "numeric expression" for arithmetic, "expression
// comparison" for comparisons, "boolean expression" for logic.
#pragma once

#include <optional>

#include "expressions/eval_operand.h"
#include "expressions/expr.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

Result<ScalarValue> eval_binary_operands(const EvalOperand& left, BinaryOp op,
                                         const EvalOperand& right);

// The operator applied to two scalars that are plain numbers (Numbers, and
// Integers of at most 2^53 in magnitude, not NaN) or, for arithmetic, missing:
// the cases whose result needs none of the coercion rules. Nothing for every
// other pair, which eval_binary_operands decides. And and Or are never plain.
std::optional<ScalarValue> plain_binary(const ScalarValue& left, BinaryOp op, const ScalarValue& right);

}  // namespace varnel
