#include "expressions/binary_operation.h"

#include <compare>

#include "values/coercions.h"
#include "values/scalar_comparison.h"
#include "values/text_limits.h"

namespace varnel {

Result<ScalarValue> arithmetic_operation(const ScalarValue& left, BinaryOp op,
                                         const ScalarValue& right) {
  double a = 0;
  double b = 0;
  if (plain_number(left, a) && plain_number(right, b)) {
    return ScalarValue::number(arithmetic_kernel(op, a, b));
  }
  if (left.is_null() || right.is_null()) return ScalarValue::null();
  if (op == BinaryOp::Add && left.is(ScalarKind::Text) && right.is(ScalarKind::Text)) {
    const std::string_view first = left.text();
    const std::string_view second = right.text();
    VARNEL_CHECK(check_text_length(first.size() + second.size()));
    return ScalarValue::text_concat(first, second);
  }
  VARNEL_TRY(a, coerce_scalar_to_number_for_operation(left, kArithmeticContext));
  VARNEL_TRY(b, coerce_scalar_to_number_for_operation(right, kArithmeticContext));
  return ScalarValue::number(arithmetic_kernel(op, a, b));
}

Result<bool> comparison_operation(const ScalarValue& left, BinaryOp op, const ScalarValue& right) {
  if (op == BinaryOp::Equal || op == BinaryOp::NotEqual) {
    VARNEL_TRY(bool equal, scalar_eq_for_operation(left, right, kComparisonContext));
    return op == BinaryOp::Equal ? equal : !equal;
  }
  VARNEL_TRY(std::strong_ordering order, scalar_compare_for_operation(left, right, kComparisonContext));
  switch (op) {
    case BinaryOp::Less: return order < 0;
    case BinaryOp::LessEqual: return order <= 0;
    case BinaryOp::Greater: return order > 0;
    default: return order >= 0;
  }
}

}  // namespace varnel
