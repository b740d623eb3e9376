// The engine's two spellings of a Number and its one reading of a numeric
// text.
//
// Both spellings start from the shortest sequence of significant digits that
// reads back to exactly the same double (ties go to the candidate closer to
// the double's exact value):
//   - the text form, used wherever a number becomes user data (text
//     functions, concatenation, the shortest PUT rendering), is always
//     positional: 3, 0.5, -0, 0.0000001, 1 followed by 21 zeros for 1e21;
//     NaN, inf and -inf for the special values;
//   - the debug form, used where a message shows a value with its type,
//     always shows a fraction or an exponent: 1.0, 0.5, -0.0, 1e16, 1.5e-5.
//     It switches to the exponent form when the magnitude is below 1e-4 or
//     at least 1e16, judged on the shortest digits.
//
// The numeric text grammar is strict: the whole text, with no blanks
// anywhere, is an optional sign followed either by a decimal literal (at
// least one digit, an optional point, an optional exponent: "5", "5.",
// ".5", "-1.5e-3") or by one of the words inf, infinity, nan in any letter
// case. The result is the correctly rounded nearest double; a magnitude
// beyond the largest double reads as an infinity and one below the smallest
// subnormal as a zero of the same sign, exactly as IEEE rounding does.
//
// None of these functions allocates except to grow the output string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel {

// Decimal digits of an integer, "-" for negatives.
void append_integer_text(std::string& out, std::int64_t value);
void append_integer_text(std::string& out, std::uint64_t value);

// The text form of a number: "3", "0.5", "-0", "NaN", "inf", "-inf".
std::string format_number_text(double value);
void append_number_text(std::string& out, double value);

// The debug form of a number: "1.0", "0.5", "1e16", "1e-5", "NaN", "inf".
std::string format_number_debug(double value);
void append_number_debug(std::string& out, double value);

// The text read with the numeric grammar, or nothing when it does not match.
std::optional<double> parse_number_text(std::string_view text);

}  // namespace varnel
