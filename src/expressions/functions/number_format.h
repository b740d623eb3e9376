// The numeric renderings of put() and the width.precision grammar of its
// formats.
//
// Fixed decimals ("x with d decimals") are the correctly rounded decimal
// expansion of the double's exact binary value at d fractional digits, an
// exact tie going to the even digit: 2.5 with 0 decimals is 2, 3.5 is 4,
// 0.125 with 2 decimals is 0.12 (0.125 is exact in binary), while 2.675 is
// 2.67 because the double nearest to 2.675 lies below it. The text is
// positional with no exponent ever, "-" for every negative value (negative
// zero and values that round to zero included: -0.001 with 2 decimals is
// -0.00), and NaN, inf, -inf for the special values.
//
// The writers fill a caller's buffer of the stated capacity, so that put()
// renders the common formats on the stack; the string forms serve everyone
// else. A rendering holds every decimal asked for, so callers bound the
// decimals (kMaxFormatDecimals) before asking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel {

// The most decimals a w.d, zw.d or commaw.d format may ask for.
inline constexpr std::uint64_t kMaxFormatDecimals = 65535;

// w or w.d of a width-style format name: w and d unsigned decimal integers,
// each with an optional leading "+". "8." is (8, no d); "", ".5", "+", "8.2.1"
// and anything with another character are refused, and so is a number that
// does not fit 64 bits.
struct WidthPrecision {
  std::uint64_t width = 0;
  std::optional<std::uint64_t> decimals;
};
std::optional<WidthPrecision> parse_width_precision(std::string_view text);

// A finite double has at most 309 integer digits (the largest is about
// 1.8e308) and rounding cannot add one, since 10^309 lies beyond every
// double; a sign and a point complete the bound.
constexpr std::size_t fixed_decimals_capacity(unsigned decimals) { return 311 + std::size_t{decimals}; }
// Up to 102 separators among 309 digits.
constexpr std::size_t grouped_number_capacity(unsigned decimals) {
  return fixed_decimals_capacity(decimals) + 103;
}

// x with d decimals, written at out (fixed_decimals_capacity(d) bytes);
// returns the end of the text.
char* write_fixed_decimals(char* out, double x, unsigned decimals);
void append_fixed_decimals(std::string& out, double x, unsigned decimals);
std::string format_fixed_decimals(double x, unsigned decimals);

// x with d decimals, the integer digits grouped in threes with ",":
// 1234567.891 with 2 decimals is 1,234,567.89. Written at out
// (grouped_number_capacity(d) bytes); returns the end of the text.
char* write_grouped_number(char* out, double x, unsigned decimals);
void append_grouped_number(std::string& out, double x, unsigned decimals);
std::string format_grouped_number(double x, unsigned decimals);

// True when the best format renders x as an integer: x lies within the
// double epsilon of its integer part. NaN and the infinities do not.
bool best_number_is_integral(double x);

// The best format: an integral value as its full decimal expansion with no
// decimals (1e23 gives the 23 digits of the double nearest to it, 1e-17
// gives 0), anything else in the shortest round-trip form of number_text.h
// (0.1, 2.5, NaN, inf, -inf).
void append_best_number(std::string& out, double x);
std::string format_best_number(double x);

}  // namespace varnel
