// The shape every builtin function has: a free function over its already
// evaluated arguments, reached through one table keyed by the lower-case
// name (function_dispatch.cpp). Each family of functions lives in its own
// file and exposes its entries' implementations through a header of its own.
//
// The dispatcher checks the argument count against the entry before the
// implementation runs, so an implementation may rely on the count being one
// the table allows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "expressions/functions/function_context.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

// What a builtin receives. The arguments are its own to consume (it may move
// out of them); name is the function name as written, for messages.
struct BuiltinCall {
  std::string_view name;
  std::span<ScalarValue> arguments;
  std::span<const std::string> labels;  // apply() only: one label per argument after the target
  FunctionContext& context;
};

using BuiltinImpl = Result<ScalarValue> (*)(BuiltinCall& call);

struct BuiltinFunction {
  static constexpr std::uint16_t kAnyCount = 0xFFFF;

  std::string_view lower_name;
  // The allowed argument counts, inclusive; max_arguments kAnyCount means no
  // upper bound. A function without a count message accepts any count.
  std::uint16_t min_arguments = 0;
  std::uint16_t max_arguments = kAnyCount;
  std::string_view count_message;  // the exact wrong-count message
  BuiltinImpl impl = nullptr;

  bool accepts(std::size_t count) const {
    return count >= min_arguments && (max_arguments == kAnyCount || count <= max_arguments);
  }
};

// The table entry of a lower-case name; null for a name that is not a
// builtin. Compiled programs look the entry up once per call site. Lowering
// keeps every call's lower-cased name, so no lookup lower-cases anything.
const BuiltinFunction* find_builtin_function(std::string_view lower_name);

// The same for a name as written, matched case-insensitively (full Unicode
// lower case). An ASCII name is lower-cased on the stack, without any
// allocation.
const BuiltinFunction* find_builtin_function_as_written(std::string_view name);

// Checks the count (failing with the entry's message) and runs the function.
Result<ScalarValue> call_builtin_function(const BuiltinFunction& function, BuiltinCall& call);

}  // namespace varnel
