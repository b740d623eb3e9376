// Evaluation of an expression tree (Expr) against the current row: names are
// resolved through the runtime state's row view, operators follow
// binary_operation.h, array references read the arrays the ARRAY statements
// declared, and every other call goes to the builtin function library.
//
// Evaluation is strict and left to right: every operand and argument is
// evaluated before its operator or function applies, and the first failure
// ends the evaluation with its message. A failing evaluation changes neither
// the runtime state nor the row view.
//
// Names are looked up by the key form the tree carries (Variable::key), so no
// name is case-mapped per row; only array element names, which the ARRAY
// statement keeps as written, are normalised when they are read.
//
// A binary operator on names and literals borrows its operands (EvalOperand)
// instead of copying row values. A long concatenation, which lowering folds
// into a left-deep chain of "__dsl_concat__" calls, is evaluated in a loop
// into one text, so neither the stack nor the work grows faster than its
// length.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "expressions/binary_operation.h"
#include "expressions/eval_operand.h"
#include "expressions/expr.h"
#include "row_view/logical_row_view.h"
#include "util/result.h"
#include "values/scalar_comparison.h"
#include "values/scalar_value.h"

namespace varnel {

struct EvalRuntimeState;

Result<ScalarValue> eval_expression_tree(const Expr& expr, EvalRuntimeState& state);

// The row view's resolution of a name: absent when nothing carries it.
// Without a row view: "logical row view is required for native value
// resolution"; a row-view failure gives its LogicalRowError text. The result
// borrows the row view.
Result<std::optional<ResolvedValue>> resolve_value(std::string_view name,
                                                   const EvalRuntimeState& state);

// A copy of a name's current value; absent when the name is unknown or its
// value is Null. A nested source cell fails with its "scalar conversion"
// access message.
Result<std::optional<ScalarValue>> get_stateful_scalar_value(std::string_view name,
                                                             const EvalRuntimeState& state);

// The operand of a Literal (owned copy) or Variable (borrowed from the row
// view; an unknown name gives Null, or its own text when it ends with "."),
// nothing for any other node. The operand borrows expr and the row view.
Result<std::optional<EvalOperand>> resolve_simple_expression_value(const Expr& expr,
                                                                   const EvalRuntimeState& state);

// The variable name at a 1-based position of an array; index is truncated
// toward zero (NaN reads as 0, out-of-range values saturate). Fails with
// "array is not defined: {array}" or "array index out of bounds:
// {array}[{position}]". The name borrows the state's arrays.
Result<std::string_view> resolve_array_variable_name(const EvalRuntimeState& state,
                                                     std::string_view array, double index);

// Equality of two optional row-view resolutions, as the row loop compares a
// BY variable on adjacent rows: both absent are equal, one absent is unequal,
// otherwise scalar_eq_for_operation. A nested source cell fails with
// "complex access is unsupported for column '{column}' during {context}:
// {detail}".
Result<bool> optional_logical_values_equal(const std::optional<ResolvedValue>& a,
                                           const std::optional<ResolvedValue>& b,
                                           std::string_view column, std::string_view context);

// How an apply() argument is named in messages: a variable's or array
// element's name trimmed of white space, "{name}() result" for a call, and
// "expression" for anything else.
std::string python_boundary_argument_context(const Expr& expr);

}  // namespace varnel
