/*
 * Converts evaluated arguments into the doubles, integers and text views the builtins work on.
 * Values already of the wanted kind take a shortcut; all others go through the general numeric
 * coercion or the text rendering.
 */
#include "expressions/functions/function_arguments.h"

#include <cmath>
#include <limits>

#include "values/coercions.h"

namespace varnel {

namespace {

// Integers of magnitude up to 2^53 convert to doubles exactly; beyond, the
// coercion decides (and fails with its message when the value would change).
constexpr std::int64_t kExactIntegerLimit = std::int64_t{1} << 53;

bool is_exact_integer(const ScalarValue& value) {
  if (!value.is(ScalarKind::Integer)) return false;
  const std::int64_t i = value.as_integer();
  return i >= -kExactIntegerLimit && i <= kExactIntegerLimit;
}

}  // namespace

Result<double> number_argument(const ScalarValue& value) {
  if (value.is(ScalarKind::Number)) return value.as_number();
  if (is_exact_integer(value)) return static_cast<double>(value.as_integer());
  return coerce_scalar_to_number_for_operation(value, kNumericArgumentContext);
}

std::int64_t truncate_to_integer(double value) {
  // NaN is tested first because every comparison below is false for it, and casting it to an
  // integer is undefined.
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // 2^63 itself does not fit in int64, so it saturates, while -2^63 is exactly the minimum and
  // falls through to the cast. For 1e19 the result is INT64_MAX.
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

Result<std::int64_t> integer_argument(const ScalarValue& value) {
  // Exact Integers skip the round trip through double, so their value is returned as it stands.
  if (is_exact_integer(value)) return value.as_integer();
  VARNEL_TRY(double number, number_argument(value));
  return truncate_to_integer(number);
}

Result<std::string_view> text_argument(const ScalarValue& value, std::string& scratch) {
  if (std::optional<std::string_view> text = scalar_text_view(value)) return *text;
  scratch.clear();
  VARNEL_CHECK(append_scalar_text(scratch, value));
  return std::string_view(scratch);
}

Result<std::string_view> text_argument_in_place(ScalarValue& value, std::string& scratch) {
  if (std::optional<std::string_view> text = scalar_text_view(value)) return *text;
  scratch.clear();
  VARNEL_CHECK(append_scalar_text(scratch, value));
  value = ScalarValue::text(scratch);
  return value.text();
}

}  // namespace varnel
