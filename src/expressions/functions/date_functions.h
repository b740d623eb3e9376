// The calendar functions: mdy builds a date, year and hour read parts of a
// date or time, intck counts interval boundaries between two dates. Dates
// and times are not numbers in this language, so these are the way a
// program computes with them.
//
// mdy accepts the years 1 to 9999 only: the range an output date column
// carries to every consumer. year and intck read any date the engine holds.
#pragma once

#include <cstdint>

#include "expressions/functions/builtin_function.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

inline constexpr std::int64_t kMdyMinYear = 1;
inline constexpr std::int64_t kMdyMaxYear = 9999;

// mdy(m, d, y) -> Date; "invalid date in mdy()" for a date that does not
// exist or lies outside the years above.
Result<ScalarValue> eval_mdy(BuiltinCall& call);
// year(x) -> Number: the calendar year of scalar_to_date(x).
Result<ScalarValue> eval_year(BuiltinCall& call);
// hour(x) -> Number, the hours since midnight with minutes and seconds as
// fractions (10:30:00 is 10.5); Null for a missing x.
Result<ScalarValue> eval_hour(BuiltinCall& call);
// intck(interval, start, end) -> Number of day, month or year boundaries.
Result<ScalarValue> eval_intck(BuiltinCall& call);

}  // namespace varnel
