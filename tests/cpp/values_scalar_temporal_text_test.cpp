/*
 * Checks the text forms of civil dates, times of day and date-times, their strict parsers, and the
 * clock fields and epoch nanoseconds from calendar.h. Dates render with at least four year digits,
 * a minus for negative years and a plus above 9999, anywhere from kMinCivilDays to kMaxCivilDays.
 * The round-trip test walks 801 days around each edge. Parsers accept fewer digits and an optional
 * plus, but reject surrounding whitespace, out-of-range fields and fractions. Times render as
 * HH:MM:SS, and the fraction is appended separately.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "values/calendar.h"
#include "values/temporal_text.h"

namespace varnel {
namespace {

// Renders one date into a fresh string.
std::string date_text(CivilDate date) {
  std::string out;
  append_date_text(out, date);
  return out;
}

// Plain clock text followed by the fractional part, which adds nothing for a whole second, as
// 00:00:00 shows.
std::string time_text_with_fraction(TimeOfDay time) {
  std::string out;
  append_time_text(out, time);
  append_time_fraction(out, time);
  return out;
}

// Fields for make_civil_date and the text they must match.
struct DateCase {
  std::int64_t year;
  unsigned month;
  unsigned day;
  const char* text;
};

// Every case renders to its text and that text reads back to the same date.
TEST(TemporalText, DatesRenderWithSignedExtendedYearsAndReadBack) {
  // Year 0 exists and is a leap year (0000-02-29), so -1 is the year before it. The range runs
  // from year -262144 to year +262143.
  const DateCase cases[] = {
      {2024, 1, 31, "2024-01-31"},      {1970, 1, 1, "1970-01-01"},
      {1969, 12, 31, "1969-12-31"},     {2024, 2, 29, "2024-02-29"},
      {2000, 2, 29, "2000-02-29"},      {5, 3, 7, "0005-03-07"},
      {0, 1, 1, "0000-01-01"},          {0, 2, 29, "0000-02-29"},
      {-1, 12, 31, "-0001-12-31"},      {9999, 12, 31, "9999-12-31"},
      {10000, 1, 1, "+10000-01-01"},    {-10000, 1, 1, "-10000-01-01"},
      {-262144, 1, 1, "-262144-01-01"}, {262143, 12, 31, "+262143-12-31"},
  };
  for (const DateCase& c : cases) {
    const std::optional<CivilDate> date = make_civil_date(c.year, c.month, c.day);
    ASSERT_TRUE(date.has_value()) << c.text;
    EXPECT_EQ(date_text(*date), c.text);
    EXPECT_EQ(parse_date_text(c.text), date) << c.text;
  }
  // The day-count bounds themselves render as the first and last dates of that range.
  EXPECT_EQ(date_text(CivilDate{kMinCivilDays}), "-262144-01-01");
  EXPECT_EQ(date_text(CivilDate{kMaxCivilDays}), "+262143-12-31");
}

TEST(TemporalText, EveryDayAroundTheEdgesRoundTrips) {
  // Centres are near both range ends, at year 0, at year 10000 where the plus sign starts, and at
  // epoch day 0. The ends are pulled in by 400 days so each ±400 walk stays inside the range.
  const std::int64_t centres[] = {kMinCivilDays + 400, days_from_civil(0, 1, 1),
                                  days_from_civil(10000, 1, 1), 0, kMaxCivilDays - 400};
  for (std::int64_t centre : centres) {
    for (std::int64_t days = centre - 400; days <= centre + 400; ++days) {
      const CivilDate date{static_cast<std::int32_t>(days)};
      const std::string text = date_text(date);
      ASSERT_EQ(parse_date_text(text), date) << text;
    }
  }
}

struct TimeCase {
  std::int64_t nanos;
  const char* text;  // with the fraction
};

TEST(TemporalText, TimesRenderWithoutOrWithTheirFraction) {
  // The fraction drops trailing zeros but keeps leading ones within nine digits. For example,
  // 120000000 ns prints .12 and 123000 ns prints .000123.
  const TimeCase cases[] = {
      {0, "00:00:00"},
      {(10 * 3600 + 15 * 60) * kNanosPerSecond, "10:15:00"},
      {(10 * 3600 + 15 * 60) * kNanosPerSecond + 500'000'000, "10:15:00.5"},
      {kNanosPerDay - 1, "23:59:59.999999999"},
      {1, "00:00:00.000000001"},
      {120'000'000, "00:00:00.12"},
      {123'000, "00:00:00.000123"},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(time_text_with_fraction(TimeOfDay{c.nanos}), c.text);
    std::string plain;
    append_time_text(plain, TimeOfDay{c.nanos});
    // Without the fraction, the text is always the first eight characters, HH:MM:SS.
    EXPECT_EQ(plain, std::string(c.text).substr(0, 8));
  }
  std::string datetime;
  // Date-time text joins date and time with T and omits the fraction, so the day's last nanosecond
  // shows as 23:59:59.
  append_datetime_text(datetime, CivilDateTime{*make_civil_date(-1, 12, 31), TimeOfDay{kNanosPerDay - 1}});
  EXPECT_EQ(datetime, "-0001-12-31T23:59:59");
}

TEST(TemporalText, DateParsingIsStrict) {
  // Year, month and day may have fewer digits, and the year may carry a plus sign or leading
  // zeros. A three-digit month or day, a missing field, another separator, or a year outside the
  // range is refused. Days that do not exist, such as 1900-02-29, are refused because 1900 is not
  // a leap year.
  const DateCase accepted[] = {
      {2024, 1, 5, "2024-1-5"},     {2024, 1, 31, "+2024-01-31"}, {0, 1, 1, "0-01-01"},
      {-1, 12, 31, "-1-12-31"},     {2024, 1, 1, "00002024-01-01"},
      {10000, 1, 1, "10000-01-01"},
  };
  for (const DateCase& c : accepted) {
    EXPECT_EQ(parse_date_text(c.text), make_civil_date(c.year, c.month, c.day)) << c.text;
  }
  const char* refused[] = {
      "2024-02-30", "2023-02-29", "1900-02-29", "2024-13-01", "2024-00-10",  "2024-01-00",
      "2024-01-32", " 2024-01-31", "2024-01-31 ", "2024-001-05", "2024-01-031", "2024/01/31",
      "20240131",   "",          "-",          "2024-01",     "2024-01-31T00:00:00",
      "2024- 1-05", "+-2024-01-01", "--2024-01-01", "262144-01-01", "-262145-12-31",
      "99999999999999999999-01-01", "2024-01-3a",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parse_date_text(text).has_value()) << "accepted '" << text << "'";
  }
}

TEST(TemporalText, TimeParsingTakesSecondsOrMinutes) {
  // Seconds are optional and a field may be a single digit, but not three digits. Hour 24 and
  // fractional seconds are refused.
  const TimeCase accepted[] = {
      {(7 * 3600 + 30 * 60) * kNanosPerSecond, "07:30"},
      {(7 * 3600 + 30 * 60 + 15) * kNanosPerSecond, "07:30:15"},
      {(7 * 3600 + 30 * 60) * kNanosPerSecond, "7:30:00"},
      {0, "0:0:0"},
      {kNanosPerDay - kNanosPerSecond, "23:59:59"},
      {(23 * 3600 + 59 * 60) * kNanosPerSecond, "23:59"},
  };
  for (const TimeCase& c : accepted) {
    EXPECT_EQ(parse_time_text(c.text), TimeOfDay{c.nanos}) << c.text;
  }
  const char* refused[] = {
      "24:00", "24:00:00", "12:60", "12:00:60", "7:30:00 ", " 7:30", "07:30:", "07", "",
      "07:30:00.5", "007:30", "07:300", "07:30:000", "7-30", "07:30:00:00", "T07:30:00",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parse_time_text(text).has_value()) << "accepted '" << text << "'";
  }
}

TEST(TemporalText, DateTimeParsingNeedsTheSecondsAndAnUpperCaseT) {
  // Single-digit fields are accepted here too. The date-time form needs seconds and a capital T,
  // with nothing after the time.
  const std::optional<CivilDateTime> parsed = parse_datetime_text("2024-1-5T7:3:9");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->date, make_civil_date(2024, 1, 5));
  EXPECT_EQ(parsed->time, make_time_of_day(7, 3, 9));
  EXPECT_EQ(parse_datetime_text("-0001-12-31T23:59:59"),
            (CivilDateTime{*make_civil_date(-1, 12, 31), *make_time_of_day(23, 59, 59)}));
  const char* refused[] = {
      "2024-01-31T10:15",       "2024-01-31 10:15:00",  "2024-01-31t10:15:00",
      "2024-01-31T24:00:00",    "2024-02-30T00:00:00",  "2024-01-31T10:15:00Z",
      "2024-01-31T10:15:00.5",  "2024-01-31",           "T10:15:00",
      "2024-01-31T10:15:00 ",   "2024-01-31TT10:15:00",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parse_datetime_text(text).has_value()) << "accepted '" << text << "'";
  }
}

TEST(Calendar, ClockFieldsAndInstants) {
  // A time of day holds 0 to kNanosPerDay - 1 nanoseconds, and a fraction must be below one
  // second.
  EXPECT_FALSE(time_of_day_from_nanos(kNanosPerDay).has_value());
  EXPECT_FALSE(time_of_day_from_nanos(-1).has_value());
  EXPECT_FALSE(make_time_of_day(12, 0, 0, kNanosPerSecond).has_value());
  const ClockFields clock = clock_from_time(*make_time_of_day(13, 4, 5, 6));
  EXPECT_EQ(clock.hour, 13u);
  EXPECT_EQ(clock.minute, 4u);
  EXPECT_EQ(clock.second, 5u);
  EXPECT_EQ(clock.fraction, 6);
  // The last instant of the range does not fit 64 bits of nanoseconds.
  const __int128 last = datetime_epoch_nanos(CivilDateTime{CivilDate{kMaxCivilDays}, TimeOfDay{kNanosPerDay - 1}});
  EXPECT_TRUE(last > static_cast<__int128>(INT64_MAX));
  EXPECT_TRUE(last == static_cast<__int128>(kMaxCivilDays + 1) * kNanosPerDay - 1);
  // Day -1 plus one nanosecond lies one day minus one nanosecond before the epoch, which is 1 -
  // kNanosPerDay.
  EXPECT_TRUE(datetime_epoch_nanos(CivilDateTime{CivilDate{-1}, TimeOfDay{1}}) == 1 - kNanosPerDay);
}

}  // namespace
}  // namespace varnel
