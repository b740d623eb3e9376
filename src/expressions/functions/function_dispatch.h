// The single entry point of the builtin function library. The evaluator
// calls it for every call that is not dim(), vname() or an array reference,
// with the arguments already evaluated left to right.
//
// Names match case-insensitively through the call's lower-cased name; an
// unknown name fails with "unsupported function: {name}", the name as
// written. The argument count is checked before anything else.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "expressions/functions/builtin_function.h"
#include "expressions/functions/function_context.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

// labels: for apply(), one label per argument after the target (see
// python_boundary_argument_context); empty for every other function.
Result<ScalarValue> evaluate_function_with_context(std::string_view name_as_written,
                                                   std::string_view lower_name,
                                                   std::span<ScalarValue> arguments,
                                                   std::span<const std::string> labels,
                                                   FunctionContext& context);

// The concatenation of cat() and the concatenation operator: each value's
// text (scalar_to_text; a missing value contributes "") appended to out, in
// order. On failure out holds the texts appended before the failing value.
// The evaluator uses it to fold long concatenation chains into one text.
Status append_concatenated_texts(std::string& out, std::span<const ScalarValue> values);

}  // namespace varnel
