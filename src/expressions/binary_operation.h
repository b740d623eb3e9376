// The binary operators of the language applied to two plain values.
//
//   + - * / ** mod   missing if either operand is missing, else a Number of
//                    the IEEE result (1/0 is +inf, 0/0 NaN; mod keeps the
//                    sign of the left operand). "+" of two texts joins them.
//   = != < <= > >=   scalar_comparison.h; a missing value takes part as 0.
//   and, or          truth values, left first; a decided left operand skips
//                    the coercion of the right one (the caller does this, as
//                    it also decides when a right operand is read at all).
//
// Message contexts: "numeric expression" for arithmetic, "expression
// comparison" for comparisons, "boolean expression" for logic.
//
// The kernels below take plain numbers; the operations take any values and
// follow every coercion rule, building a message only when one fails.
#pragma once

#include <cmath>
#include <cstdint>

#include "expressions/expr.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

inline constexpr std::string_view kArithmeticContext = "numeric expression";
inline constexpr std::string_view kComparisonContext = "expression comparison";
inline constexpr std::string_view kLogicContext = "boolean expression";

inline bool is_arithmetic(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add:
    case BinaryOp::Subtract:
    case BinaryOp::Multiply:
    case BinaryOp::Divide:
    case BinaryOp::Power:
    case BinaryOp::Modulo:
      return true;
    default:
      return false;
  }
}

// An arithmetic operator on two numbers.
inline double arithmetic_kernel(BinaryOp op, double left, double right) {
  switch (op) {
    case BinaryOp::Add: return left + right;
    case BinaryOp::Subtract: return left - right;
    case BinaryOp::Multiply: return left * right;
    case BinaryOp::Divide: return left / right;
    case BinaryOp::Power: return std::pow(left, right);
    default: return std::fmod(left, right);
  }
}

// A Number, or an Integer small enough to be one exactly: the values the
// numeric coercion turns into doubles without any further rule.
inline bool plain_number(const ScalarValue& value, double& out) {
  constexpr std::int64_t kExactLimit = std::int64_t{1} << 53;
  if (value.is(ScalarKind::Number)) {
    out = value.as_number();
    return true;
  }
  if (value.is(ScalarKind::Integer)) {
    const std::int64_t integer = value.as_integer();
    if (integer >= -kExactLimit && integer <= kExactLimit) {
      out = static_cast<double>(integer);
      return true;
    }
  }
  return false;
}

// Equality of two plain numbers as the numeric equality decides it: equal
// infinities are equal.
inline bool plain_numbers_equal(double left, double right) {
  return left == right || std::fabs(left - right) < 2.220446049250313e-16;
}

// An ordering comparison (Less, LessEqual, Greater, GreaterEqual) of two
// plain numbers that are not NaN.
inline bool plain_numbers_compare(BinaryOp op, double left, double right) {
  switch (op) {
    case BinaryOp::Less: return left < right;
    case BinaryOp::LessEqual: return left <= right;
    case BinaryOp::Greater: return left > right;
    default: return left >= right;
  }
}

// Arithmetic on any two values.
Result<ScalarValue> arithmetic_operation(const ScalarValue& left, BinaryOp op,
                                         const ScalarValue& right);

// A comparison (Equal, NotEqual and the orderings) of any two values.
Result<bool> comparison_operation(const ScalarValue& left, BinaryOp op, const ScalarValue& right);

}  // namespace varnel
