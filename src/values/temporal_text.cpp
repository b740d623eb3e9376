/*
 * Formats and parses the text forms of dates, times of day and date-times. Formatting splits the
 * stored day count or nanoseconds into fields through calendar.h and writes zero-padded numbers.
 * Parsing walks the text with one shared position, reading digit fields and separators, and passes
 * the numbers to make_civil_date or make_time_of_day, which decide whether they form a value. The
 * public parsers also require the position to reach the end of the text.
 */
#include "values/temporal_text.h"

#include <charconv>
#include <cstdint>

#include "values/calendar.h"

namespace varnel {
namespace {

void append_padded(std::string& out, std::uint64_t value, std::size_t width) {
  // Twenty digits hold the largest uint64_t, so 24 characters are enough.
  char buffer[24];
  const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
  const auto digits = static_cast<std::size_t>(written.ptr - buffer);
  // Shorter numbers get leading zeros and longer ones are never cut, so 7 at width 2 is "07" and
  // 12345 at width 4 stays "12345".
  if (digits < width) out.append(width - digits, '0');
  out.append(buffer, digits);
}

void append_year(std::string& out, std::int64_t year) {
  // Year 5 prints as 0005, year -5 as -0005, and year 10000 as +10000.
  if (year < 0) {
    out.push_back('-');
  } else if (year > 9999) {
    out.push_back('+');
  }
  append_padded(out, static_cast<std::uint64_t>(year < 0 ? -year : year), 4);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads one to max_digits digits at pos. A longer run of digits leaves the
// rest in place, so that the separator the caller expects next is missing.
std::optional<unsigned> read_field(std::string_view text, std::size_t& pos, std::size_t max_digits) {
  unsigned value = 0;
  std::size_t digits = 0;
  // Every call here passes max_digits 2, so value stays far below any overflow.
  while (pos < text.size() && digits < max_digits && is_digit(text[pos])) {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

bool read_char(std::string_view text, std::size_t& pos, char expected) {
  if (pos >= text.size() || text[pos] != expected) return false;
  ++pos;
  return true;
}

std::optional<CivilDate> read_date(std::string_view text, std::size_t& pos) {
  bool negative = false;
  // A '+' is accepted and ignored; only '-' negates the year.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  // Any number of year digits is read; a year beyond the supported range
  // simply makes no date. Saturating keeps the count far from overflow.
  std::int64_t year = 0;
  std::size_t year_digits = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    // Once year reaches 10,000,000, further digits are still consumed but no longer added, so the
    // year only grows too large for make_civil_date to accept.
    if (year < 10'000'000) year = year * 10 + (text[pos] - '0');
    ++pos;
    ++year_digits;
  }
  // The year must be followed by '-', so "20240131" is not a date.
  if (year_digits == 0 || !read_char(text, pos, '-')) return std::nullopt;
  const std::optional<unsigned> month = read_field(text, pos, 2);
  if (!month || !read_char(text, pos, '-')) return std::nullopt;
  const std::optional<unsigned> day = read_field(text, pos, 2);
  if (!day) return std::nullopt;
  return make_civil_date(negative ? -year : year, *month, *day);
}

std::optional<TimeOfDay> read_time(std::string_view text, std::size_t& pos, bool seconds_optional) {
  const std::optional<unsigned> hour = read_field(text, pos, 2);
  if (!hour || !read_char(text, pos, ':')) return std::nullopt;
  const std::optional<unsigned> minute = read_field(text, pos, 2);
  if (!minute) return std::nullopt;
  // The seconds may be left out only when the minutes end the text, so "10:15" gives 10:15:00,
  // while "10:15x" fails at the ':' test below.
  if (seconds_optional && pos == text.size()) return make_time_of_day(*hour, *minute, 0);
  if (!read_char(text, pos, ':')) return std::nullopt;
  const std::optional<unsigned> second = read_field(text, pos, 2);
  if (!second) return std::nullopt;
  return make_time_of_day(*hour, *minute, *second);
}

}  // namespace

void append_date_text(std::string& out, CivilDate date) {
  const CivilFields fields = civil_from_days(date.days);
  append_year(out, fields.year);
  out.push_back('-');
  append_padded(out, fields.month, 2);
  out.push_back('-');
  append_padded(out, fields.day, 2);
}

void append_time_text(std::string& out, TimeOfDay time) {
  const ClockFields clock = clock_from_time(time);
  append_padded(out, clock.hour, 2);
  out.push_back(':');
  append_padded(out, clock.minute, 2);
  out.push_back(':');
  append_padded(out, clock.second, 2);
}

void append_datetime_text(std::string& out, CivilDateTime value) {
  append_date_text(out, value.date);
  out.push_back('T');
  append_time_text(out, value.time);
}

void append_time_fraction(std::string& out, TimeOfDay time) {
  std::int64_t fraction = clock_from_time(time).fraction;
  if (fraction == 0) return;
  std::size_t width = 9;
  // The fraction is nonzero here, so the loop ends; 500000000 becomes 5 at width 1, written ".5",
  // and 1 keeps width 9, written ".000000001".
  while (fraction % 10 == 0) {
    fraction /= 10;
    --width;
  }
  out.push_back('.');
  append_padded(out, static_cast<std::uint64_t>(fraction), width);
}

std::optional<CivilDate> parse_date_text(std::string_view text) {
  std::size_t pos = 0;
  const std::optional<CivilDate> date = read_date(text, pos);
  // Text left after the date makes the parse fail.
  if (!date || pos != text.size()) return std::nullopt;
  return date;
}

std::optional<TimeOfDay> parse_time_text(std::string_view text) {
  std::size_t pos = 0;
  // This accepts HH:MM or HH:MM:SS; no fraction is read, so "10:15:00.5" fails the end check.
  const std::optional<TimeOfDay> time = read_time(text, pos, true);
  if (!time || pos != text.size()) return std::nullopt;
  return time;
}

std::optional<CivilDateTime> parse_datetime_text(std::string_view text) {
  std::size_t pos = 0;
  const std::optional<CivilDate> date = read_date(text, pos);
  if (!date || !read_char(text, pos, 'T')) return std::nullopt;
  // Passing false means a date-time always needs its seconds after the 'T'.
  const std::optional<TimeOfDay> time = read_time(text, pos, false);
  if (!time || pos != text.size()) return std::nullopt;
  return CivilDateTime{*date, *time};
}

}  // namespace varnel
