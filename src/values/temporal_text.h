// The ISO-style texts of dates, times of day and date-times, written and
// read.
//
// Writing:
//   - a date is YYYY-MM-DD with a four-digit, zero-padded year for the years
//     0000 to 9999; any other year gets an explicit sign and as many digits
//     as it needs, at least four: +10000-01-01, -0001-12-31;
//   - a time is HH:MM:SS, a date-time the date, "T" and the time; the
//     fraction of a second is dropped (append_time_fraction adds it where a
//     message wants it).
//
// Reading is strict in shape and lenient only inside a field:
//   - the whole text must be consumed, and no blank is allowed anywhere
//     (" 2024-01-31" and "2024-01-31 " fail);
//   - a year is an optional "+" or "-" and one or more digits; month, day,
//     hour, minute and second are one or two digits each ("2024-1-5",
//     "7:30:00" are read; "2024-001-05" is not);
//   - the date or time must exist and the date must lie in the supported
//     range (2024-02-30, 2023-02-29, 24:00 and 12:60 fail); there is no leap
//     second and no fraction of a second;
//   - a date-time separates date and time with an upper-case "T" and needs
//     the seconds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "values/scalar_value.h"

namespace varnel {

void append_date_text(std::string& out, CivilDate date);
void append_time_text(std::string& out, TimeOfDay time);
void append_datetime_text(std::string& out, CivilDateTime value);

// "." and the digits of a nonzero fraction of a second, trailing zeros
// removed (".5" for half a second, ".000000001" for one nanosecond); nothing
// for a whole second.
void append_time_fraction(std::string& out, TimeOfDay time);

// "%Y-%m-%d".
std::optional<CivilDate> parse_date_text(std::string_view text);
// "%H:%M:%S", or else "%H:%M" with zero seconds.
std::optional<TimeOfDay> parse_time_text(std::string_view text);
// "%Y-%m-%dT%H:%M:%S".
std::optional<CivilDateTime> parse_datetime_text(std::string_view text);

}  // namespace varnel
