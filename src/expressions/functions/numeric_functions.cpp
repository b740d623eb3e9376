/*
 * Implements the numeric builtins by binding small double functions into two templates:
 * unary_number converts the first argument and applies its function, while
 * binary_number_or_missing returns a missing value before converting either argument. round and
 * log are written out because an optional second argument changes what they compute.
 */
#include "expressions/functions/numeric_functions.h"

#include <cmath>
#include <limits>

#include "expressions/functions/function_arguments.h"

namespace varnel {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// The function is a template argument, so each builtin is its own instantiation with the call
// fixed at compile time.
template <double (*Function)(double)>
Result<ScalarValue> unary_number(BuiltinCall& call) {
  VARNEL_TRY(double x, number_argument(call.arguments[0]));
  return ScalarValue::number(Function(x));
}

double absolute(double x) { return std::fabs(x); }
double ceiling(double x) { return std::ceil(x); }
double floored(double x) { return std::floor(x); }
double truncated(double x) { return std::trunc(x); }
double square_root(double x) { return std::sqrt(x); }
double exponential(double x) { return std::exp(x); }
// NaN fails both comparisons and gives 0, as does negative zero.
double sign_of(double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }

// mod() and pow() are missing when either argument is; the test comes
// before either argument is converted.
template <double (*Function)(double, double)>
Result<ScalarValue> binary_number_or_missing(BuiltinCall& call) {
  if (call.arguments[0].is_null() || call.arguments[1].is_null()) return ScalarValue::null();
  VARNEL_TRY(double x, number_argument(call.arguments[0]));
  VARNEL_TRY(double y, number_argument(call.arguments[1]));
  return ScalarValue::number(Function(x, y));
}

// fmod keeps the sign of x, so mod(-7, 3) is -1, and a zero divisor gives NaN.
double remainder_of(double x, double y) { return std::fmod(x, y); }
double power(double x, double y) { return std::pow(x, y); }

}  // namespace

Result<ScalarValue> builtin_abs(BuiltinCall& call) { return unary_number<absolute>(call); }
Result<ScalarValue> builtin_ceil(BuiltinCall& call) { return unary_number<ceiling>(call); }
Result<ScalarValue> builtin_floor(BuiltinCall& call) { return unary_number<floored>(call); }
Result<ScalarValue> builtin_int(BuiltinCall& call) { return unary_number<truncated>(call); }
Result<ScalarValue> builtin_sqrt(BuiltinCall& call) { return unary_number<square_root>(call); }
Result<ScalarValue> builtin_exp(BuiltinCall& call) { return unary_number<exponential>(call); }
Result<ScalarValue> builtin_sign(BuiltinCall& call) { return unary_number<sign_of>(call); }
Result<ScalarValue> builtin_mod(BuiltinCall& call) { return binary_number_or_missing<remainder_of>(call); }
Result<ScalarValue> builtin_pow(BuiltinCall& call) { return binary_number_or_missing<power>(call); }

Result<ScalarValue> builtin_round(BuiltinCall& call) {
  VARNEL_TRY(double x, number_argument(call.arguments[0]));
  if (call.arguments.size() == 1) return ScalarValue::number(std::round(x));
  VARNEL_TRY(double unit, number_argument(call.arguments[1]));
  // Guards the division below, which for a zero unit would give an infinity or NaN.
  if (std::fabs(unit) < kEpsilon) return ScalarValue::number(x);
  // round(7.3, 0.5): 7.3 / 0.5 = 14.6 rounds to 15, giving 7.5; a negative unit also works, so
  // round(7.3, -2) is -4 * -2 = 8.
  return ScalarValue::number(std::round(x / unit) * unit);
}

Result<ScalarValue> builtin_log(BuiltinCall& call) {
  VARNEL_TRY(double x, number_argument(call.arguments[0]));
  // std::log gives -inf for 0 and NaN for a negative x.
  if (call.arguments.size() == 1) return ScalarValue::number(std::log(x));
  VARNEL_TRY(double base, number_argument(call.arguments[1]));
  // log(8, 2) is ln 8 / ln 2, which is 3 up to rounding; a base of 1 divides by zero.
  return ScalarValue::number(std::log(x) / std::log(base));
}

}  // namespace varnel
