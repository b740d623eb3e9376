// Equality of two ScalarValues as data: the test behind container equality,
// list and struct comparison and the lookups of format catalogs. It is not
// the language's "=" operator, which coerces.
//
//   - Different variants are never equal: Integer 1 is not Number 1.0, and
//     Text "12.50" is not Decimal "12.50".
//   - Numbers compare as IEEE doubles: NaN is unequal to itself, 0.0 equals
//     -0.0. So the relation is not reflexive for values holding a NaN, and a
//     list holding a NaN is unequal to itself.
//   - Texts and decimals compare byte by byte (trailing blanks count).
//   - RawTimestamp: value, unit and time zone all equal (two absent zones are
//     equal; an absent and a present one are not). RawTime: value and unit.
//     No unit scaling: 1 second is not equal to 1000 milliseconds here.
//   - Dates, times and date-times: the same day, nanosecond of day.
//   - Lists: same length and equal elements in order; structs: same length,
//     and pair by pair byte-equal names and equal values.
//   - Null equals Null.
#pragma once

#include "values/scalar_value.h"

namespace varnel {

bool scalar_data_equals(const ScalarValue& a, const ScalarValue& b);

inline bool operator==(const ScalarValue& a, const ScalarValue& b) {
  return scalar_data_equals(a, b);
}

}  // namespace varnel
