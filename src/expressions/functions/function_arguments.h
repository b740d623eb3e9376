// The argument conversions shared by every builtin function. Arguments are
// converted left to right, and the first failure is the call's result.
//
//   - Numeric arguments: numeric coercion with the context "numeric
//     coercion", so Null reads as 0 unless the function tests for it first.
//   - Integer-valued arguments (positions, counts, offsets): the number
//     truncated toward zero; NaN becomes 0 and values beyond the 64-bit range
//     saturate at its limits.
//   - Text arguments: scalar_to_text, so Null reads as the empty text and
//     numbers render in their shortest form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

inline constexpr std::string_view kNumericArgumentContext = "numeric coercion";

Result<double> number_argument(const ScalarValue& value);

// Truncation toward zero, NaN as 0, saturating at the int64 limits.
std::int64_t truncate_to_integer(double value);

// number_argument followed by truncate_to_integer.
Result<std::int64_t> integer_argument(const ScalarValue& value);

// The text of an argument. Text, Decimal and Null are borrowed from the value
// (or are the empty text) without a copy; other variants are rendered into
// scratch, and the view then borrows scratch.
Result<std::string_view> text_argument(const ScalarValue& value, std::string& scratch);

// The text of an argument the function may consume, kept in the argument
// itself: a value that is not a text already is replaced by its rendering
// (scratch serves the rendering). Functions that read many arguments twice,
// once to size their result and once to write it, convert each argument
// once this way.
Result<std::string_view> text_argument_in_place(ScalarValue& value, std::string& scratch);

}  // namespace varnel
