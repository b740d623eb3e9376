// Proleptic Gregorian calendar arithmetic for CivilDate, TimeOfDay and
// CivilDateTime (see scalar_value.h). Dates are day counts since 1970-01-01;
// the supported range is years -262144 to 262143, wide enough for every date
// an Arrow Date32 column can meaningfully hold while keeping day counts and
// nanosecond instants far from integer overflow (instants need 128 bits:
// see datetime_epoch_nanos).
#pragma once

#include <cstdint>
#include <optional>

#include "values/scalar_value.h"

namespace varnel {

inline constexpr std::int32_t kMinCivilDays = -96465658;  // -262144-01-01
inline constexpr std::int32_t kMaxCivilDays = 95026601;   // 262143-12-31
inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNanosPerDay = 86'400 * kNanosPerSecond;

struct CivilFields {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};

// Day count of a (year, month, day) triple; the triple is not validated.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

constexpr CivilFields civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const unsigned day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilFields{year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(-262144, 1, 1) == kMinCivilDays);
static_assert(days_from_civil(262143, 12, 31) == kMaxCivilDays);
static_assert(civil_from_days(kMinCivilDays).year == -262144);
static_assert(civil_from_days(-1).year == 1969 && civil_from_days(-1).month == 12 && civil_from_days(-1).day == 31);

constexpr bool is_leap_year(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// A date inside the supported range, or nothing.
constexpr std::optional<CivilDate> civil_date_from_days(std::int64_t days) {
  if (days < kMinCivilDays || days > kMaxCivilDays) return std::nullopt;
  return CivilDate{static_cast<std::int32_t>(days)};
}

// A validated calendar date, or nothing when it does not exist or lies
// outside the supported range.
constexpr std::optional<CivilDate> make_civil_date(std::int64_t year, unsigned month, unsigned day) {
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  if (year < -262144 || year > 262143) return std::nullopt;
  if (day > days_in_month(year, month)) return std::nullopt;
  return civil_date_from_days(days_from_civil(year, month, day));
}

// Hour, minute, second and the nanosecond fraction of a time of day.
struct ClockFields {
  unsigned hour = 0;      // 0..23
  unsigned minute = 0;    // 0..59
  unsigned second = 0;    // 0..59
  std::int64_t fraction = 0;  // nanoseconds, 0..999999999
};

// A time of day inside [00:00:00, 24:00:00), or nothing.
constexpr std::optional<TimeOfDay> time_of_day_from_nanos(std::int64_t nanos) {
  if (nanos < 0 || nanos >= kNanosPerDay) return std::nullopt;
  return TimeOfDay{nanos};
}

// A validated clock reading, or nothing when a field is out of its range
// (24:00:00 and leap seconds do not exist here).
constexpr std::optional<TimeOfDay> make_time_of_day(unsigned hour, unsigned minute, unsigned second,
                                                    std::int64_t fraction = 0) {
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  if (fraction < 0 || fraction >= kNanosPerSecond) return std::nullopt;
  return TimeOfDay{((hour * 60 + minute) * 60 + std::int64_t{second}) * kNanosPerSecond + fraction};
}

// The clock reading of a time of day. A count outside one day (which no
// validated constructor makes) is first reduced modulo one day, so that
// callers that only render never see impossible fields.
constexpr ClockFields clock_from_time(TimeOfDay time) {
  std::int64_t nanos = time.nanos % kNanosPerDay;
  if (nanos < 0) nanos += kNanosPerDay;
  const std::int64_t seconds = nanos / kNanosPerSecond;
  return ClockFields{static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds / 60 % 60),
                     static_cast<unsigned>(seconds % 60), nanos % kNanosPerSecond};
}

// Nanoseconds since 1970-01-01T00:00:00. Over the supported range this
// exceeds 64 bits, hence the 128-bit count.
constexpr __int128 datetime_epoch_nanos(CivilDateTime value) {
  return static_cast<__int128>(value.date.days) * kNanosPerDay + value.time.nanos;
}

static_assert(make_time_of_day(23, 59, 59, 999'999'999)->nanos == kNanosPerDay - 1);
static_assert(!make_time_of_day(24, 0, 0));
static_assert(clock_from_time(TimeOfDay{-1}).hour == 23 && clock_from_time(TimeOfDay{-1}).second == 59);

}  // namespace varnel
