#include "expressions/functions/shift_functions.h"

#include <string>
#include <utility>

#include "expressions/functions/function_arguments.h"
#include "expressions/functions/row_history.h"

namespace varnel {
namespace {

// The optional offset (default 1) and default (default missing) arguments.
struct ShiftArguments {
  std::int64_t offset = 1;
  ScalarValue fallback;
};

Result<ShiftArguments> shift_arguments(BuiltinCall& call) {
  ShiftArguments out;
  if (call.arguments.size() > 1) {
    VARNEL_TRY(out.offset, integer_argument(call.arguments[1]));
  }
  if (call.arguments.size() > 2) out.fallback = std::move(call.arguments[2]);
  return out;
}

// The distance of a negative offset, without negating INT64_MIN.
std::uint64_t distance_of(std::int64_t negative_offset) {
  return static_cast<std::uint64_t>(-(negative_offset + 1)) + 1;
}

}  // namespace

Result<ScalarValue> shift_value_queue(FunctionContext& context, ScalarValue value, std::int64_t offset,
                                      ScalarValue fallback) {
  if (offset > 0) return fail("shift() with positive offset requires variable name text argument");
  if (offset == 0) return value;
  if (context.row_histories == nullptr) return fail("row histories are not available");
  return exchange_row_history(*context.row_histories, distance_of(offset), std::move(value),
                              std::move(fallback));
}

Result<ScalarValue> shift_variable_lookup(FunctionContext& context, std::string_view name,
                                          std::int64_t offset, ScalarValue fallback) {
  const OtherRowReader& reader = context.other_rows;
  if (reader.read == nullptr) return fail("logical row view is required for shift() variable lookup");
  VARNEL_TRY(std::optional<ScalarValue> value, reader.read(reader.runtime, name, offset));
  if (!value) return fallback;
  return std::move(*value);
}

Result<ScalarValue> eval_lag(BuiltinCall& call) {
  ScalarValue value = std::move(call.arguments[0]);
  VARNEL_TRY(ShiftArguments rest, shift_arguments(call));
  if (rest.offset < 1) return fail("lag() offset must be >= 1");
  return shift_value_queue(call.context, std::move(value), -rest.offset, std::move(rest.fallback));
}

Result<ScalarValue> eval_lead(BuiltinCall& call) {
  std::string scratch;
  VARNEL_TRY(const std::string_view name, text_argument(call.arguments[0], scratch));
  VARNEL_TRY(ShiftArguments rest, shift_arguments(call));
  if (rest.offset < 1) return fail("lead() offset must be >= 1");
  return shift_variable_lookup(call.context, name, rest.offset, std::move(rest.fallback));
}

Result<ScalarValue> eval_shift(BuiltinCall& call) {
  ScalarValue& first = call.arguments[0];
  VARNEL_TRY(ShiftArguments rest, shift_arguments(call));
  if (first.is(ScalarKind::Text)) {
    return shift_variable_lookup(call.context, first.text(), rest.offset, std::move(rest.fallback));
  }
  return shift_value_queue(call.context, std::move(first), rest.offset, std::move(rest.fallback));
}

}  // namespace varnel
