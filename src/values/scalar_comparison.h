// The language's comparison operators on two values: the ordering behind
// "<", "<=", ">" and ">=", and the equality behind "=" and "!=". Unlike
// scalar_data_equals (scalar_equality.h) they coerce: values of different
// variants are compared as numbers, so a missing value compares as 0.
//
// Every comparison first tries the exact temporal comparison: raw Arrow
// timestamps and times are compared as exact counts (scaled to the finer
// unit, time zones ignored), also against date-times and times; a raw value
// against anything else is an error rather than a guess.
//
// Ordering: Integer/Unsigned exactly (a negative Integer is below every
// Unsigned), texts byte-wise with no blank padding, dates, date-times and
// times by calendar and clock, lists and structs by their text renderings;
// every other pairing as doubles, where a NaN makes the comparison fail.
//
// Equality: integers exactly, texts byte-wise, temporal values of one variant
// identical, lists and structs as data, Null equals Null; a numeric left
// operand, or a numeric right operand, makes it a numeric test within the
// double epsilon; any other pairing is simply unequal.
#pragma once

#include <compare>
#include <optional>
#include <string_view>

#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

// The ordering of two raw temporal values (or of one against a date-time or
// time), nothing when neither side is a raw temporal value, or a message for
// a raw value paired with anything else.
Result<std::optional<std::strong_ordering>> exact_temporal_comparison(const ScalarValue& a,
                                                                      const ScalarValue& b);

// context names the operation in messages ("expression comparison",
// "dataset WHERE=", "BY").
Result<std::strong_ordering> scalar_compare_for_operation(const ScalarValue& a, const ScalarValue& b,
                                                          std::string_view context);
Result<bool> scalar_eq_for_operation(const ScalarValue& a, const ScalarValue& b,
                                     std::string_view context);

}  // namespace varnel
