#include "expressions/functions/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "values/number_text.h"

namespace varnel {
namespace {

constexpr double kDoubleEpsilon = 2.220446049250313e-16;
// The grouped writer first renders the fixed text this far into its buffer,
// then moves it forward digit by digit with the separators: the write
// position never overtakes the read position.
constexpr std::size_t kGroupingLead = 103;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional "+" and one or more digits that fit 64 bits.
std::optional<std::uint64_t> parse_unsigned_field(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  const std::from_chars_result parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

char* write_text(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

template <class Write>
void append_with_capacity(std::string& out, std::size_t capacity, Write write) {
  const std::size_t start = out.size();
  out.resize(start + capacity);
  char* begin = out.data() + start;
  char* end = write(begin);
  out.resize(start + static_cast<std::size_t>(end - begin));
}

}  // namespace

std::optional<WidthPrecision> parse_width_precision(std::string_view text) {
  const std::size_t dot = text.find('.');
  WidthPrecision result;
  const std::optional<std::uint64_t> width = parse_unsigned_field(text.substr(0, dot));
  if (!width) return std::nullopt;
  result.width = *width;
  if (dot == std::string_view::npos) return result;
  const std::string_view rest = text.substr(dot + 1);
  if (rest.empty()) return result;
  const std::optional<std::uint64_t> decimals = parse_unsigned_field(rest);
  if (!decimals) return std::nullopt;
  result.decimals = *decimals;
  return result;
}

char* write_fixed_decimals(char* out, double x, unsigned decimals) {
  if (std::isnan(x)) return write_text(out, "NaN");
  if (std::isinf(x)) return write_text(out, x < 0 ? "-inf" : "inf");
  // The standard library's fixed conversion with a precision is exact: it
  // works from the double's binary value and breaks exact ties to even,
  // whatever the locale and the floating-point rounding mode. It writes the
  // sign of negative zero too.
  const std::to_chars_result written = std::to_chars(
      out, out + fixed_decimals_capacity(decimals), x, std::chars_format::fixed, static_cast<int>(decimals));
  return written.ptr;
}

void append_fixed_decimals(std::string& out, double x, unsigned decimals) {
  append_with_capacity(out, fixed_decimals_capacity(decimals),
                       [&](char* begin) { return write_fixed_decimals(begin, x, decimals); });
}

std::string format_fixed_decimals(double x, unsigned decimals) {
  std::string out;
  append_fixed_decimals(out, x, decimals);
  return out;
}

char* write_grouped_number(char* out, double x, unsigned decimals) {
  const char* read = out + kGroupingLead;
  const char* read_end = write_fixed_decimals(out + kGroupingLead, x, decimals);
  if (read < read_end && *read == '-') *out++ = *read++;
  const char* integer_end = std::find(read, read_end, '.');
  const auto integer_digits = static_cast<std::size_t>(integer_end - read);
  for (std::size_t i = 0; i < integer_digits; ++i) {
    if (i != 0 && (integer_digits - i) % 3 == 0) *out++ = ',';
    *out++ = *read++;
  }
  // The fraction moves left by the lead less the separators written.
  return std::copy(read, read_end, out);
}

void append_grouped_number(std::string& out, double x, unsigned decimals) {
  append_with_capacity(out, grouped_number_capacity(decimals),
                       [&](char* begin) { return write_grouped_number(begin, x, decimals); });
}

std::string format_grouped_number(double x, unsigned decimals) {
  std::string out;
  append_grouped_number(out, x, decimals);
  return out;
}

bool best_number_is_integral(double x) { return std::fabs(x - std::trunc(x)) < kDoubleEpsilon; }

void append_best_number(std::string& out, double x) {
  if (best_number_is_integral(x)) {
    append_fixed_decimals(out, x, 0);
  } else {
    append_number_text(out, x);
  }
}

std::string format_best_number(double x) {
  std::string out;
  append_best_number(out, x);
  return out;
}

}  // namespace varnel
