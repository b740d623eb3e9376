/*
 * Implements put() and input() by normalising the format or informat name and consulting the user
 * catalogs first. If the catalogs don't settle the result, the normalised name goes to the builtin
 * formats and informats. Numeric renderings are written into a buffer sized from the number-format
 * capacities, kept on the stack when small. Date renderings and readings go through the calendar
 * helpers, with fixed-width field splitting for yymmdd6 and yymmdd8. Limits on decimals and zero
 * padding are checked before any buffer is sized.
 */
#include "expressions/functions/put_input.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "expressions/functions/function_arguments.h"
#include "expressions/functions/number_format.h"
#include "util/unicode.h"
#include "values/calendar.h"
#include "values/coercions.h"
#include "values/number_text.h"
#include "values/temporal_text.h"
#include "values/text_limits.h"

namespace varnel {
namespace {

// A format or informat name in the form the lookups use: trimmed and ASCII
// lower-cased (the short names of real formats stay in the string's inline
// storage).
std::string normalized_format_text(std::string_view written) {
  // Only ASCII letters are lower-cased; bytes of non-ASCII characters pass through unchanged.
  std::string normalized(trim_unicode_white_space(written));
  for (char& c : normalized) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return normalized;
}

// Strips every trailing dot: "best.." becomes "best" and "comma10.2." becomes "comma10.2". Inner
// dots stay.
std::string_view without_trailing_dots(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

std::string unsupported_format(std::string_view format) {
  return "Unsupported format: " + std::string(format);
}

// A rendering of at most capacity bytes, built on the stack when it is small
// (every common format) and on the heap otherwise.
template <class Write>
ScalarValue text_from_writer(std::size_t capacity, Write write) {
  constexpr std::size_t kStackCapacity = 512;
  // The writer gets a buffer of at least capacity bytes and returns its end pointer. It must never
  // write more than capacity bytes, which every caller guarantees through the matching capacity
  // function.
  if (capacity <= kStackCapacity) {
    char buffer[kStackCapacity];
    const char* end = write(buffer);
    return ScalarValue::text(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
  }
  std::unique_ptr<char[]> buffer(new char[capacity]);
  const char* end = write(buffer.get());
  return ScalarValue::text(std::string_view(buffer.get(), static_cast<std::size_t>(end - buffer.get())));
}

// The decimals of a width-style format, refused beyond the supported count.
Result<unsigned> format_decimals(const WidthPrecision& format, std::string_view name) {
  // An absent decimals part counts as zero decimals.
  const std::uint64_t decimals = format.decimals.value_or(0);
  if (decimals > kMaxFormatDecimals) {
    return fail(unsupported_format(name) + ": at most " + std::to_string(kMaxFormatDecimals) +
                " decimals are supported");
  }
  return static_cast<unsigned>(decimals);
}

Result<ScalarValue> put_zero_padded(const ScalarValue& value, const WidthPrecision& format,
                                    std::string_view name) {
  VARNEL_TRY(unsigned decimals, format_decimals(format, name));
  // Checked before the buffer is sized, because the capacity below adds the width to the number's
  // own capacity.
  if (format.width > kMaxTextBytes) {
    return fail(unsupported_format(name) + ": a zero padding to " + std::to_string(format.width) +
                " characters exceeds the largest text of " + std::to_string(kMaxTextBytes) + " bytes");
  }
  VARNEL_TRY(double x, number_argument(value));
  const auto width = static_cast<std::size_t>(format.width);
  // The buffer holds the unpadded number plus width bytes, so the padded text always fits. For x =
  // -5, 0 decimals and width 4: "-5" is written (size 2) with a sign of 1, so 2 zeros are needed.
  // The digit moves to offset 3 and zeros fill offsets 1 and 2, giving "-005".
  return text_from_writer(fixed_decimals_capacity(decimals) + width, [&](char* out) {
    char* end = write_fixed_decimals(out, x, decimals);
    const auto size = static_cast<std::size_t>(end - out);
    // NaN and the infinities have no digits to pad.
    if (size >= width || !std::isfinite(x)) return end;
    // The zeros go between the sign and the digits.
    const std::size_t sign = out[0] == '-' ? 1 : 0;
    const std::size_t zeros = width - size;
    // memmove because source and destination overlap whenever fewer zeros than digits are
    // inserted.
    std::memmove(out + sign + zeros, out + sign, size - sign);
    std::memset(out + sign, '0', zeros);
    return out + width;
  });
}

Result<ScalarValue> put_fixed(const ScalarValue& value, const WidthPrecision& format, std::string_view name) {
  VARNEL_TRY(unsigned decimals, format_decimals(format, name));
  VARNEL_TRY(double x, number_argument(value));
  return text_from_writer(fixed_decimals_capacity(decimals),
                          [&](char* out) { return write_fixed_decimals(out, x, decimals); });
}

Result<ScalarValue> put_grouped(const ScalarValue& value, const WidthPrecision& format,
                                std::string_view name) {
  VARNEL_TRY(unsigned decimals, format_decimals(format, name));
  VARNEL_TRY(double x, number_argument(value));
  return text_from_writer(grouped_number_capacity(decimals),
                          [&](char* out) { return write_grouped_number(out, x, decimals); });
}

Result<ScalarValue> put_best(const ScalarValue& value) {
  VARNEL_TRY(double x, number_argument(value));
  // Integral values reuse the fixed writer with no decimals; the others take the shortest text
  // form.
  if (best_number_is_integral(x)) {
    return text_from_writer(fixed_decimals_capacity(0),
                            [&](char* out) { return write_fixed_decimals(out, x, 0); });
  }
  std::string text;
  append_number_text(text, x);
  return ScalarValue::text(text);
}

void append_two_digits(std::string& out, std::int64_t value) {
  // Expects a value from 0 to 99; every caller passes a year modulo 100, a month or a day.
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// "%y%m%d": the year modulo 100, never negative.
std::string yymmdd6_text(CivilDate date) {
  const CivilFields fields = civil_from_days(date.days);
  // The C++ remainder keeps the dividend's sign, so year -1 gives -1, corrected to 99; 2024 gives
  // 24.
  std::int64_t year = fields.year % 100;
  if (year < 0) year += 100;
  std::string out;
  append_two_digits(out, year);
  append_two_digits(out, fields.month);
  append_two_digits(out, fields.day);
  return out;
}

// "%Y%m%d": the date text without its two separators, which always sit
// three and six places from the end whatever the year's digits and sign.
std::string yymmdd8_text(CivilDate date) {
  std::string out;
  append_date_text(out, date);
  // For "2024-03-15" (size 10), erasing at 7 removes the dash before the day, giving "2024-0315".
  // Erasing at 9 - 5 = 4 then removes the dash before the month, giving "20240315". The later
  // separator must go first, or the second offset would point at a digit.
  out.erase(out.size() - 3, 1);
  out.erase(out.size() - 5, 1);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A field of the yymmdd informats: an optional sign and at least one digit,
// nothing else.
std::optional<std::int64_t> parse_signed_field(std::string_view text) {
  bool negative = false;
  // The sign is handled here because std::from_chars does not accept a leading "+".
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::int64_t value = 0;
  const std::from_chars_result parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  // All characters are already known to be digits, so this fails only when the field overflows
  // int64.
  if (parsed.ec != std::errc()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<CivilDate> date_from_fields(std::optional<std::int64_t> year, std::optional<std::int64_t> month,
                                          std::optional<std::int64_t> day) {
  // Day 31 passes this check for any month; whether the day exists in that month is left to
  // make_civil_date.
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  return make_civil_date(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

// The first characters of a yymmdd text split into fields of the given
// sizes. A text of fewer characters, or whose leading characters are not
// all ASCII, cannot hold the fields (a non-ASCII character never belongs to
// a number).
std::optional<CivilDate> read_yymmdd(std::string_view text, std::size_t year_size, std::int64_t year_base) {
  // Year, then two digits of month and two of day; characters past these are ignored. For yymmdd6,
  // "240315" reads year 24 + 2000 = 2024, month 3, day 15. A signed year such as "-1" reads as
  // 1999.
  const std::size_t size = year_size + 4;
  if (text.size() < size || !is_ascii(text.substr(0, size))) return std::nullopt;
  std::optional<std::int64_t> year = parse_signed_field(text.substr(0, year_size));
  // The base is added only when the year field parsed; a failed year stays empty and fails the
  // date.
  if (year) *year += year_base;
  return date_from_fields(year, parse_signed_field(text.substr(year_size, 2)),
                          parse_signed_field(text.substr(year_size + 2, 2)));
}

}  // namespace

// has_dot covers a dot anywhere in the normalised text, including one removed with the trailing
// dots. So "comma10." passes while "comma10" is refused, because its tail "10" parses as a
// width-style format.
bool requires_numeric_format_dot(std::string_view name, bool has_dot) {
  if (has_dot) return false;
  if (parse_width_precision(name)) return true;
  if (name.starts_with("z") && parse_width_precision(name.substr(1))) return true;
  return name.starts_with("comma") && parse_width_precision(name.substr(5)).has_value();
}

Result<ScalarValue> put_builtin(const ScalarValue& value, std::string_view name) {
  // A null value renders as null before the name is examined, so even an unknown name yields null
  // here.
  if (value.is_null()) return ScalarValue::null();
  // A name starting with "z" never falls through: if the rest is not width-style it fails at once.
  if (name.starts_with("z")) {
    std::optional<WidthPrecision> format = parse_width_precision(name.substr(1));
    if (!format) return fail(unsupported_format(name));
    return put_zero_padded(value, *format, name);
  }
  if (std::optional<WidthPrecision> format = parse_width_precision(name)) {
    return put_fixed(value, *format, name);
  }
  // A "comma" name whose tail isn't width-style falls through to the named formats and ends as
  // unsupported.
  if (name.starts_with("comma")) {
    if (std::optional<WidthPrecision> format = parse_width_precision(name.substr(5))) {
      return put_grouped(value, *format, name);
    }
  }
  if (name == "best") return put_best(value);
  if (name == "time") {
    VARNEL_TRY(TimeOfDay time, scalar_to_time(value));
    std::string out;
    append_time_text(out, time);
    return ScalarValue::text(out);
  }
  // yymmdd10 and e8601da share the plain date text.
  if (name == "yymmdd10" || name == "e8601da" || name == "yymmdd8" || name == "yymmdd6") {
    VARNEL_TRY(CivilDate date, scalar_to_date(value));
    if (name == "yymmdd8") return ScalarValue::text(yymmdd8_text(date));
    if (name == "yymmdd6") return ScalarValue::text(yymmdd6_text(date));
    std::string out;
    append_date_text(out, date);
    return ScalarValue::text(out);
  }
  if (name == "e8601dt") {
    VARNEL_TRY(CivilDateTime datetime, scalar_to_datetime(value));
    std::string out;
    append_datetime_text(out, datetime);
    return ScalarValue::text(out);
  }
  return fail(unsupported_format(name));
}

Result<ScalarValue> put_value(const FormatCatalogs* catalogs, const ScalarValue& value,
                              const ScalarValue& format) {
  std::string format_scratch;
  VARNEL_TRY(std::string_view format_text, text_argument(format, format_scratch));
  const std::string normalized = normalized_format_text(format_text);
  // Computed before the trailing dots are removed, so a dot written only at the end still counts.
  const bool has_dot = normalized.find('.') != std::string::npos;
  std::string_view name = normalized;
  const bool is_character = name.starts_with("$");
  if (is_character) name.remove_prefix(1);
  name = without_trailing_dots(name);

  if (catalogs != nullptr) {
    // A label becomes the result. CatalogNoMatch keeps the value itself, returning text as is and
    // converting anything else to text. Any other outcome falls through to the builtin formats.
    CatalogLookup<std::string_view> found = lookup_put_catalog(*catalogs, name, is_character, value);
    if (const auto* label = std::get_if<std::string_view>(&found)) return ScalarValue::text(*label);
    if (std::holds_alternative<CatalogNoMatch>(found)) {
      if (value.is(ScalarKind::Text)) return value;
      VARNEL_TRY(std::string text, scalar_to_text(value));
      return ScalarValue::text(text);
    }
  }
  // No builtin character format exists, so a "$" name not settled by the catalogs fails. The
  // message shows the format as written, not normalised.
  if (is_character || requires_numeric_format_dot(name, has_dot)) return fail(unsupported_format(format_text));
  return put_builtin(value, name);
}

Result<ScalarValue> input_builtin(const ScalarValue& value, std::string_view name) {
  std::string scratch;
  VARNEL_TRY(std::string_view written, text_argument(value, scratch));
  const std::string_view text = trim_unicode_white_space(written);
  // Empty text reads as missing before the informat name is checked, even for an unsupported
  // informat.
  if (text.empty()) return ScalarValue::null();
  if (name == "best") {
    if (std::optional<double> number = parse_number_text(text)) return ScalarValue::number(*number);
    return fail("Invalid numeric value: " + std::string(text));
  }
  if (name == "time") {
    if (std::optional<TimeOfDay> time = parse_time_text(text)) return ScalarValue::time(*time);
    return fail("time value required, got '" + std::string(text) + "'");
  }
  if (name == "yymmdd6") {
    // No century window: "990101" reads as 2099-01-01.
    if (std::optional<CivilDate> date = read_yymmdd(text, 2, 2000)) return ScalarValue::date(*date);
    return fail("Invalid yymmdd6 value: " + std::string(text));
  }
  if (name == "yymmdd8") {
    if (std::optional<CivilDate> date = read_yymmdd(text, 4, 0)) return ScalarValue::date(*date);
    return fail("Invalid yymmdd8 value: " + std::string(text));
  }
  if (name == "yymmdd10" || name == "e8601da") {
    if (std::optional<CivilDate> date = parse_date_text(text)) return ScalarValue::date(*date);
    return fail("Invalid date value: " + std::string(text));
  }
  if (name == "e8601dt") {
    if (std::optional<CivilDateTime> datetime = parse_datetime_text(text)) {
      return ScalarValue::datetime(*datetime);
    }
    return fail("Invalid datetime value: " + std::string(text));
  }
  // This message shows the normalised name, unlike put()'s unsupported-format message.
  return fail("Unsupported informat: " + std::string(name));
}

Result<ScalarValue> input_value(const FormatCatalogs* catalogs, const ScalarValue& value,
                                const ScalarValue& informat) {
  std::string informat_scratch;
  VARNEL_TRY(std::string_view informat_text, text_argument(informat, informat_scratch));
  const std::string normalized = normalized_format_text(informat_text);
  // No "$" handling for informats: a leading "$" stays part of the name.
  const std::string_view name = without_trailing_dots(normalized);
  if (catalogs != nullptr) {
    CatalogLookup<double> found = lookup_input_catalog(*catalogs, name, value);
    if (const auto* number = std::get_if<double>(&found)) return ScalarValue::number(*number);
    // Unlike put(), a catalog with no matching entry yields missing rather than the input value.
    if (std::holds_alternative<CatalogNoMatch>(found)) return ScalarValue::null();
  }
  return input_builtin(value, name);
}

Result<ScalarValue> eval_put(BuiltinCall& call) {
  // The value is the first argument and the format the second; the catalogs may be null, which
  // skips the catalog lookup.
  return put_value(call.context.catalogs, call.arguments[0], call.arguments[1]);
}

Result<ScalarValue> eval_input(BuiltinCall& call) {
  return input_value(call.context.catalogs, call.arguments[0], call.arguments[1]);
}

}  // namespace varnel
