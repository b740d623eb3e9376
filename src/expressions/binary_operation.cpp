#include "expressions/binary_operation.h"

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <string>

#include "values/coercions.h"
#include "values/scalar_comparison.h"
#include "values/text_limits.h"

namespace varnel {
namespace {

constexpr std::string_view kArithmetic = "numeric expression";
constexpr std::string_view kComparison = "expression comparison";

double apply_arithmetic(BinaryOp op, double left, double right) {
  switch (op) {
    case BinaryOp::Add: return left + right;
    case BinaryOp::Subtract: return left - right;
    case BinaryOp::Multiply: return left * right;
    case BinaryOp::Divide: return left / right;
    case BinaryOp::Power: return std::pow(left, right);
    default: return std::fmod(left, right);
  }
}

bool is_arithmetic(BinaryOp op) {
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

// A Number, or an Integer small enough to be one exactly: the values the
// numeric coercion turns into doubles without any further rule, which the
// row path then handles without calling it.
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

Result<ScalarValue> arithmetic(const EvalOperand& left_operand, BinaryOp op,
                               const EvalOperand& right_operand) {
  VARNEL_TRY(const ScalarValue* left, as_scalar_for_operation(left_operand, kArithmetic));
  VARNEL_TRY(const ScalarValue* right, as_scalar_for_operation(right_operand, kArithmetic));
  if (std::optional<ScalarValue> plain = plain_binary(*left, op, *right)) return std::move(*plain);
  if (left->is_null() || right->is_null()) return ScalarValue::null();
  if (op == BinaryOp::Add && left->is(ScalarKind::Text) && right->is(ScalarKind::Text)) {
    const std::string_view a = left->text();
    const std::string_view b = right->text();
    VARNEL_CHECK(check_text_length(a.size() + b.size()));
    return ScalarValue::text_concat(a, b);
  }
  VARNEL_TRY(double a, coerce_scalar_to_number_for_operation(*left, kArithmetic));
  VARNEL_TRY(double b, coerce_scalar_to_number_for_operation(*right, kArithmetic));
  return ScalarValue::number(apply_arithmetic(op, a, b));
}

Result<ScalarValue> comparison(const EvalOperand& left_operand, BinaryOp op,
                               const EvalOperand& right_operand) {
  VARNEL_TRY(const ScalarValue* left, as_scalar_for_operation(left_operand, kComparison));
  VARNEL_TRY(const ScalarValue* right, as_scalar_for_operation(right_operand, kComparison));
  if (std::optional<ScalarValue> plain = plain_binary(*left, op, *right)) return std::move(*plain);
  if (op == BinaryOp::Equal || op == BinaryOp::NotEqual) {
    VARNEL_TRY(bool equal, scalar_eq_for_operation(*left, *right, kComparison));
    return ScalarValue::boolean(op == BinaryOp::Equal ? equal : !equal);
  }
  VARNEL_TRY(std::strong_ordering order, scalar_compare_for_operation(*left, *right, kComparison));
  switch (op) {
    case BinaryOp::Less: return ScalarValue::boolean(order < 0);
    case BinaryOp::LessEqual: return ScalarValue::boolean(order <= 0);
    case BinaryOp::Greater: return ScalarValue::boolean(order > 0);
    default: return ScalarValue::boolean(order >= 0);
  }
}

}  // namespace

std::optional<ScalarValue> plain_binary(const ScalarValue& left, BinaryOp op, const ScalarValue& right) {
  double a, b;
  if (is_arithmetic(op)) {
    if (left.is_null() || right.is_null()) return ScalarValue::null();
    if (plain_number(left, a) && plain_number(right, b)) {
      return ScalarValue::number(apply_arithmetic(op, a, b));
    }
    return std::nullopt;
  }
  if (op == BinaryOp::And || op == BinaryOp::Or) return std::nullopt;
  if (!plain_number(left, a) || !plain_number(right, b) || std::isnan(a) || std::isnan(b)) {
    return std::nullopt;
  }
  switch (op) {
    case BinaryOp::Equal:
    case BinaryOp::NotEqual: {
      // As the numeric equality: equal infinities are equal.
      const bool equal = a == b || std::fabs(a - b) < std::numeric_limits<double>::epsilon();
      return ScalarValue::boolean(op == BinaryOp::Equal ? equal : !equal);
    }
    case BinaryOp::Less: return ScalarValue::boolean(a < b);
    case BinaryOp::LessEqual: return ScalarValue::boolean(a <= b);
    case BinaryOp::Greater: return ScalarValue::boolean(a > b);
    default: return ScalarValue::boolean(a >= b);
  }
}

Result<ScalarValue> eval_binary_operands(const EvalOperand& left, BinaryOp op,
                                         const EvalOperand& right) {
  if (is_arithmetic(op)) return arithmetic(left, op, right);
  switch (op) {
    case BinaryOp::And: {
      VARNEL_TRY(bool decided, operand_to_bool(left));
      if (!decided) return ScalarValue::boolean(false);
      VARNEL_TRY(bool rest, operand_to_bool(right));
      return ScalarValue::boolean(rest);
    }
    case BinaryOp::Or: {
      VARNEL_TRY(bool decided, operand_to_bool(left));
      if (decided) return ScalarValue::boolean(true);
      VARNEL_TRY(bool rest, operand_to_bool(right));
      return ScalarValue::boolean(rest);
    }
    default:
      return comparison(left, op, right);
  }
}

}  // namespace varnel
