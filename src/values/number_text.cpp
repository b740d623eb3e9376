#include "values/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "util/unicode.h"

namespace varnel {
namespace {

// The shortest round-trip digits of a finite, nonzero magnitude: the value
// is 0.d1d2d3... * 10^(exponent + 1), that is d1 sits at 10^exponent.
struct ShortestDigits {
  char digits[24];
  int count = 0;
  int exponent = 0;
};

ShortestDigits shortest_digits(double magnitude) {
  // Scientific notation keeps the digit string short whatever the magnitude
  // ("1e+300" rather than 301 characters); it is then re-spelled below.
  char buffer[40];
  const std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  ShortestDigits out;
  const char* p = buffer;
  for (; p < written.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.count++] = *p;
  }
  ++p;  // 'e'
  const bool negative_exponent = p < written.ptr && *p == '-';
  if (p < written.ptr && (*p == '-' || *p == '+')) ++p;
  int exponent = 0;
  std::from_chars(p, written.ptr, exponent);
  out.exponent = negative_exponent ? -exponent : exponent;
  return out;
}

// Writes the digits in plain positional notation; with force_fraction an
// integral value gets ".0".
void append_positional(std::string& out, const ShortestDigits& d, bool force_fraction) {
  const int count = d.count;
  const int exponent = d.exponent;
  if (exponent >= count - 1) {
    out.append(d.digits, static_cast<std::size_t>(count));
    out.append(static_cast<std::size_t>(exponent - count + 1), '0');
    if (force_fraction) out.append(".0");
  } else if (exponent < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(d.digits, static_cast<std::size_t>(count));
  } else {
    const auto integral = static_cast<std::size_t>(exponent + 1);
    out.append(d.digits, integral);
    out.push_back('.');
    out.append(d.digits + integral, static_cast<std::size_t>(count) - integral);
  }
}

void append_exponential(std::string& out, const ShortestDigits& d) {
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out.push_back('e');
  char buffer[8];
  const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, d.exponent);
  out.append(buffer, static_cast<std::size_t>(written.ptr - buffer));
}

// Appends NaN or an infinity and returns true, or returns false for a
// finite value.
bool append_special(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return true;
  }
  if (std::isinf(value)) {
    out.append(value < 0 ? "-inf" : "inf");
    return true;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// For a validated decimal literal that does not fit a double: true when its
// magnitude is too large, false when it is too small. The literal is
// d1...dk[.f1...fm][e[+-]x]; what matters is the power of ten of its first
// nonzero digit.
bool literal_overflows(std::string_view literal) {
  std::size_t i = 0;
  while (i < literal.size() && is_digit(literal[i])) ++i;
  const std::size_t integral_digits = i;
  std::int64_t leading_power = 0;
  bool found_nonzero = false;
  for (std::size_t k = 0; k < integral_digits && !found_nonzero; ++k) {
    if (literal[k] != '0') {
      found_nonzero = true;
      leading_power = static_cast<std::int64_t>(integral_digits - k) - 1;
    }
  }
  if (i < literal.size() && literal[i] == '.') {
    ++i;
    for (std::int64_t position = 1; i < literal.size() && is_digit(literal[i]); ++i, ++position) {
      if (!found_nonzero && literal[i] != '0') {
        found_nonzero = true;
        leading_power = -position;
      }
    }
  }
  std::int64_t exponent = 0;
  if (i < literal.size()) {
    ++i;  // 'e' or 'E'
    const bool negative = literal[i] == '-';
    if (literal[i] == '-' || literal[i] == '+') ++i;
    // Saturate: any exponent beyond a billion is as good as infinite here.
    for (; i < literal.size(); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (literal[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return leading_power + exponent > 0;
}

// True when text is a decimal literal of the grammar (no sign: the caller
// has taken it off).
bool is_decimal_literal(std::string_view text) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

template <class Integer>
void append_integer_digits(std::string& out, Integer value) {
  char buffer[24];
  const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(written.ptr - buffer));
}

}  // namespace

void append_integer_text(std::string& out, std::int64_t value) { append_integer_digits(out, value); }
void append_integer_text(std::string& out, std::uint64_t value) { append_integer_digits(out, value); }

void append_number_text(std::string& out, double value) {
  if (append_special(out, value)) return;
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0) {
    out.push_back('0');
    return;
  }
  append_positional(out, shortest_digits(magnitude), false);
}

std::string format_number_text(double value) {
  std::string out;
  append_number_text(out, value);
  return out;
}

void append_number_debug(std::string& out, double value) {
  if (append_special(out, value)) return;
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0) {
    out.append("0.0");
    return;
  }
  const ShortestDigits digits = shortest_digits(magnitude);
  if (digits.exponent < -4 || digits.exponent >= 16) {
    append_exponential(out, digits);
  } else {
    append_positional(out, digits, true);
  }
}

std::string format_number_debug(double value) {
  std::string out;
  append_number_debug(out, value);
  return out;
}

std::optional<double> parse_number_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  if (!is_digit(text.front()) && text.front() != '.') {
    if (ascii_iequals(text, "inf") || ascii_iequals(text, "infinity")) {
      const double infinity = std::numeric_limits<double>::infinity();
      return negative ? -infinity : infinity;
    }
    if (ascii_iequals(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
  }
  if (!is_decimal_literal(text)) return std::nullopt;
  double magnitude = 0.0;
  const std::from_chars_result parsed =
      std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (parsed.ec == std::errc::result_out_of_range) {
    // The parser reports both ends of the range alike and leaves the value
    // alone; IEEE rounding makes the one an infinity and the other a zero.
    magnitude = literal_overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace varnel
