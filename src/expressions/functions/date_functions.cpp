/*
 * Implements mdy(), year(), hour() and intck(). Each reads its already evaluated arguments from
 * the call, converts them to numbers, dates or times, and returns a ScalarValue or a failure.
 * mdy() clamps its numeric parts before handing them to make_civil_date. year() and intck() reach
 * calendar fields through scalar_to_date and civil_from_days.
 */
#include "expressions/functions/date_functions.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "expressions/functions/function_arguments.h"
#include "util/text.h"
#include "util/unicode.h"
#include "values/calendar.h"
#include "values/coercions.h"
#include "values/temporal_text.h"

namespace varnel {
namespace {

// Month and day are read as unsigned 32-bit counts: a negative or NaN part
// becomes 0, which no date has, so it fails like any other impossible date.
std::int64_t month_or_day_part(double value) {
  return std::clamp<std::int64_t>(truncate_to_integer(value), 0,
                                  std::numeric_limits<std::uint32_t>::max());
}

// The year saturates at the int32 limits, so a huge or infinite year cannot wrap. NaN truncates to
// 0, which then fails mdy()'s year range like any other out-of-range year.
std::int64_t year_part(double value) {
  return std::clamp<std::int64_t>(truncate_to_integer(value), std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
}

}  // namespace

// Month, day and year are converted in that order, so a bad month is reported first. For mdy(2,
// 30, 2024), the year 2024 passes the range test, but make_civil_date finds no 30 February and the
// call fails.
Result<ScalarValue> eval_mdy(BuiltinCall& call) {
  VARNEL_TRY(const double month, number_argument(call.arguments[0]));
  VARNEL_TRY(const double day, number_argument(call.arguments[1]));
  VARNEL_TRY(const double year, number_argument(call.arguments[2]));
  const std::int64_t m = month_or_day_part(month);
  const std::int64_t d = month_or_day_part(day);
  const std::int64_t y = year_part(year);
  if (y < kMdyMinYear || y > kMdyMaxYear) return fail("invalid date in mdy()");
  const std::optional<CivilDate> date =
      make_civil_date(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  if (!date) return fail("invalid date in mdy()");
  return ScalarValue::date(*date);
}

Result<ScalarValue> eval_year(BuiltinCall& call) {
  VARNEL_TRY(const CivilDate date, scalar_to_date(call.arguments[0]));
  return ScalarValue::number(static_cast<double>(civil_from_days(date.days).year));
}

// Null passes through as Null before any conversion. Text is trimmed of Unicode white space and
// parsed as a time, and a DateTime gives its time part. Any other kind fails, numbers included.
Result<ScalarValue> eval_hour(BuiltinCall& call) {
  const ScalarValue& value = call.arguments[0];
  TimeOfDay time;
  switch (value.kind()) {
    case ScalarKind::Null:
      return ScalarValue::null();
    case ScalarKind::Text: {
      const std::string_view stripped = trim_unicode_white_space(value.text());
      const std::optional<TimeOfDay> parsed = parse_time_text(stripped);
      if (!parsed) return fail("time value required, got " + single_quoted(stripped));
      time = *parsed;
      break;
    }
    case ScalarKind::DateTime:
      time = value.as_datetime().time;
      break;
    case ScalarKind::Time:
      time = value.as_time();
      break;
    default:
      return fail("hour() requires a time-like value");
  }
  // Whole seconds only: the fraction of a second does not count.
  const ClockFields clock = clock_from_time(time);
  // Example: 10:30:45 gives 10 + 30/60 + 45/3600 = 10.5125.
  return ScalarValue::number(clock.hour + clock.minute / 60.0 + clock.second / 3600.0);
}

Result<ScalarValue> eval_intck(BuiltinCall& call) {
  std::string scratch;
  VARNEL_TRY(const std::string_view written, text_argument(call.arguments[0], scratch));
  // Lower-cased but not trimmed: ' day' is not an interval.
  const std::string interval = to_lower_full(written);
  VARNEL_TRY(const CivilDate start, scalar_to_date(call.arguments[1]));
  VARNEL_TRY(const CivilDate end, scalar_to_date(call.arguments[2]));
  if (interval == "day") {
    return ScalarValue::number(static_cast<double>(std::int64_t{end.days} - start.days));
  }
  const CivilFields from = civil_from_days(start.days);
  const CivilFields to = civil_from_days(end.days);
  // Boundaries crossed, not elapsed time: the day of the month plays no part.
  if (interval == "month") {
    // Example: 2023-12-31 to 2024-01-01 gives (2024-2023)*12 + (1-12) = 1, although one day
    // passed, while 2024-01-01 to 2024-01-31 gives 0.
    const std::int64_t months = (to.year - from.year) * 12 + (std::int64_t{to.month} - from.month);
    return ScalarValue::number(static_cast<double>(months));
  }
  // Only the year numbers are compared, so 2023-12-31 to 2024-01-01 counts one year.
  if (interval == "year") return ScalarValue::number(static_cast<double>(to.year - from.year));
  return fail("unsupported intck interval: " + interval);
}

}  // namespace varnel
