#include "expressions/functions/aggregate_functions.h"

#include <cmath>
#include <limits>

#include "expressions/functions/function_arguments.h"

namespace varnel {
namespace {

bool is_missing_argument(const ScalarValue& value) {
  return value.is_null() || (value.is(ScalarKind::Text) && value.text().empty());
}

// The largest or smallest value. Among equal values max keeps the last and
// min the first, as taking the ends of the values sorted stably would. A NaN
// is not ordered against anything, so it never beats a number; it is the
// result only when every value left is NaN.
template <bool Largest>
Result<ScalarValue> extreme(BuiltinCall& call) {
  bool any = false;
  double best = std::numeric_limits<double>::quiet_NaN();
  for (const ScalarValue& argument : call.arguments) {
    if (is_missing_argument(argument)) continue;
    VARNEL_TRY(double x, number_argument(argument));
    any = true;
    if (std::isnan(x)) continue;
    if (std::isnan(best) || (Largest ? !(x < best) : x < best)) best = x;
  }
  if (!any) return ScalarValue::null();
  return ScalarValue::number(best);
}

}  // namespace

Result<ScalarValue> builtin_sum(BuiltinCall& call) {
  double total = 0.0;
  for (const ScalarValue& argument : call.arguments) {
    if (is_missing_argument(argument)) continue;
    VARNEL_TRY(double x, number_argument(argument));
    total += x;
  }
  return ScalarValue::number(total);
}

Result<ScalarValue> builtin_mean(BuiltinCall& call) {
  double total = 0.0;
  std::size_t count = 0;
  for (const ScalarValue& argument : call.arguments) {
    if (is_missing_argument(argument)) continue;
    VARNEL_TRY(double x, number_argument(argument));
    total += x;
    ++count;
  }
  if (count == 0) return ScalarValue::number(std::numeric_limits<double>::quiet_NaN());
  return ScalarValue::number(total / static_cast<double>(count));
}

Result<ScalarValue> builtin_max(BuiltinCall& call) { return extreme<true>(call); }
Result<ScalarValue> builtin_min(BuiltinCall& call) { return extreme<false>(call); }

Result<ScalarValue> builtin_nmiss(BuiltinCall& call) {
  std::size_t count = 0;
  for (const ScalarValue& argument : call.arguments) count += is_missing_argument(argument) ? 1 : 0;
  return ScalarValue::number(static_cast<double>(count));
}

Result<ScalarValue> builtin_missing(BuiltinCall& call) {
  return ScalarValue::boolean(is_missing_argument(call.arguments[0]));
}

}  // namespace varnel
