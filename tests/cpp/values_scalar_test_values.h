// Short constructors of ScalarValues for the expressions tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "values/calendar.h"
#include "values/scalar_value.h"

namespace varnel::test_values {

// Unwraps make_civil_date without checking it, so callers must pass a date that exists, such as
// 2024-02-29 and not 2023-02-29.
inline CivilDate civil_date(std::int64_t year, unsigned month, unsigned day) {
  return *make_civil_date(year, month, day);
}
// Unwraps make_time_of_day the same way, so callers must pass a valid clock time. The fraction is
// in nanoseconds and must stay below kNanosPerSecond.
inline TimeOfDay clock(unsigned hour, unsigned minute, unsigned second, std::int64_t fraction = 0) {
  return *make_time_of_day(hour, minute, second, fraction);
}
// Calendar-checked wrappers around the temporal ScalarValue factories.
inline ScalarValue date(std::int64_t year, unsigned month, unsigned day) {
  return ScalarValue::date(civil_date(year, month, day));
}
inline ScalarValue time(unsigned hour, unsigned minute, unsigned second, std::int64_t fraction = 0) {
  return ScalarValue::time(clock(hour, minute, second, fraction));
}
inline ScalarValue datetime(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                            unsigned minute, unsigned second, std::int64_t fraction = 0) {
  return ScalarValue::datetime(
      CivilDateTime{civil_date(year, month, day), clock(hour, minute, second, fraction)});
}
// These forward straight to the ScalarValue factory of the same name.
inline ScalarValue integer(std::int64_t value) { return ScalarValue::integer(value); }
inline ScalarValue unsigned_integer(std::uint64_t value) { return ScalarValue::unsigned_integer(value); }
inline ScalarValue number(double value) { return ScalarValue::number(value); }
inline ScalarValue text(std::string_view value) { return ScalarValue::text(value); }
inline ScalarValue decimal(std::string_view value) { return ScalarValue::decimal(value); }
inline ScalarValue boolean(bool value) { return ScalarValue::boolean(value); }
inline ScalarValue null() { return ScalarValue::null(); }
// Items and fields are taken by value and moved into the factory.
inline ScalarValue list(ScalarList items) { return ScalarValue::list(std::move(items)); }
inline ScalarValue structure(ScalarFields fields) { return ScalarValue::structure(std::move(fields)); }
// zone defaults to no timezone, which the debug form prints as timezone: None.
inline ScalarValue raw_timestamp(std::int64_t value, TimeUnit unit,
                                 std::optional<std::string_view> zone = std::nullopt) {
  return ScalarValue::raw_timestamp(value, unit, zone);
}
inline ScalarValue raw_time(std::int64_t value, TimeUnit unit) { return ScalarValue::raw_time(value, unit); }

}  // namespace varnel::test_values
