/*
 * Implements lag(), lead() and shift() on two mechanisms. One is the per-distance value queues of
 * the row histories, which serve lag and shift of a non-text value. The other is the context's
 * reader of other rows, which serves lead and shift of a variable name. shift picks the mechanism
 * from the first argument's kind. In every path the optional third argument, or a missing value,
 * is the result when no earlier or other row supplies one.
 */
#include "expressions/functions/shift_functions.h"

#include <string>
#include <utility>

#include "expressions/functions/function_arguments.h"
#include "expressions/functions/row_history.h"

namespace varnel {
namespace {

// The offset argument, 1 when absent.
Result<std::int64_t> offset_argument(const BuiltinCall& call) {
  if (call.arguments.size() < 2) return 1;
  return integer_argument(call.arguments[1]);
}

// The default argument, missing when absent. The caller may consume it.
ScalarValue& default_argument(BuiltinCall& call, ScalarValue& missing) {
  // Returns a reference into the arguments, or to the caller's local missing value, so the result
  // can be moved out without a copy.
  return call.arguments.size() > 2 ? call.arguments[2] : missing;
}

// The distance of a negative offset, without negating INT64_MIN.
std::uint64_t distance_of(std::int64_t negative_offset) {
  // Negating offset + 1 cannot overflow. -1 gives 0 + 1 = 1, and INT64_MIN gives INT64_MAX + 1 =
  // 2^63. Expects a negative offset.
  return static_cast<std::uint64_t>(-(negative_offset + 1)) + 1;
}

}  // namespace

Result<ScalarValue> shift_value_queue(FunctionContext& context, ScalarValue& value, std::int64_t offset,
                                      ScalarValue& fallback) {
  if (offset > 0) return fail("shift() with positive offset requires variable name text argument");
  // A zero offset is the value itself and touches no queue.
  if (offset == 0) return std::move(value);
  if (context.row_histories == nullptr) return fail("row histories are not available");
  // On true the value now holds the one put in distance calls earlier. Otherwise it was consumed
  // into the queue and the fallback is the result.
  if (exchange_row_history(*context.row_histories, distance_of(offset), value)) return std::move(value);
  return std::move(fallback);
}

Result<ScalarValue> shift_variable_lookup(FunctionContext& context, std::string_view name,
                                          std::int64_t offset, ScalarValue& fallback) {
  const OtherRowReader& reader = context.other_rows;
  if (reader.read == nullptr) return fail("logical row view is required for shift() variable lookup");
  // Reader failures propagate; an empty result means no such row, and the fallback is returned.
  VARNEL_TRY(std::optional<ScalarValue> value, reader.read(reader.runtime, name, offset));
  if (!value) return std::move(fallback);
  return std::move(*value);
}

Result<ScalarValue> eval_lag(BuiltinCall& call) {
  VARNEL_TRY(const std::int64_t offset, offset_argument(call));
  if (offset < 1) return fail("lag() offset must be >= 1");
  ScalarValue missing;
  // The offset is at least 1 here, so negating it is safe, and the queue distance equals the lag
  // offset.
  return shift_value_queue(call.context, call.arguments[0], -offset, default_argument(call, missing));
}

Result<ScalarValue> eval_lead(BuiltinCall& call) {
  std::string scratch;
  VARNEL_TRY(const std::string_view name, text_argument(call.arguments[0], scratch));
  VARNEL_TRY(const std::int64_t offset, offset_argument(call));
  // The positive offset goes to the reader unchanged.
  if (offset < 1) return fail("lead() offset must be >= 1");
  ScalarValue missing;
  return shift_variable_lookup(call.context, name, offset, default_argument(call, missing));
}

Result<ScalarValue> eval_shift(BuiltinCall& call) {
  VARNEL_TRY(const std::int64_t offset, offset_argument(call));
  ScalarValue missing;
  ScalarValue& first = call.arguments[0];
  // A text first argument is taken as a variable name for any offset, including zero and negative
  // ones. Any other value goes through the queue, which refuses positive offsets.
  if (first.is(ScalarKind::Text)) {
    return shift_variable_lookup(call.context, first.text(), offset, default_argument(call, missing));
  }
  return shift_value_queue(call.context, first, offset, default_argument(call, missing));
}

}  // namespace varnel
