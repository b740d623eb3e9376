// The conversions every operator and builtin function uses to read a
// ScalarValue as a number, a truth value, a text, a date, a time of day or a
// date-time. Each borrows its input and returns the converted value or a
// message; the messages are the engine's user-visible error texts and their
// wording is fixed.
//
// Numbers: Number as is; Integer and Unsigned only when the nearest double
// converts back to exactly the same integer (every magnitude up to 2^53
// does); Text and Decimal through the numeric grammar of number_text.h;
// Bool as 1 or 0; Null as 0 (callers that propagate missing values test for
// Null first). Truth: nonzero integers, numbers of magnitude at least the
// double epsilon, non-empty texts, non-empty lists and structs, every date
// and time; Decimal through its numeric value; Null is false. Text: see
// scalar_to_text. Dates and times: the variant itself or a strictly parsed
// text (temporal_text.h); Null is refused.
//
// The paths of Integer, Unsigned, Number, Bool and Null never allocate when
// they succeed, and neither do numeric and truth readings of Text and
// Decimal; failures allocate their message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

// context names the operation in messages: "numeric expression", "numeric
// coercion", "expression comparison", "boolean expression", "scalar
// conversion".
Result<double> coerce_scalar_to_number_for_operation(const ScalarValue& value,
                                                     std::string_view context);

Result<bool> coerce_scalar_to_bool(const ScalarValue& value);

// The text of a value: Text and Decimal unchanged, integers in decimal,
// numbers in the text form of number_text.h ("3", "0.5", "-0"), Bool as
// "true"/"false", dates and times in the forms of temporal_text.h (fraction
// dropped), Null as "", lists as "[a, b]" and structs as "{name: a}" from
// their elements' texts. Raw temporal values, alone or inside a list or
// struct, fail.
Result<std::string> scalar_to_text(const ScalarValue& value);

// scalar_to_text appended to out. On failure out is left as it was.
Status append_scalar_text(std::string& out, const ScalarValue& value);

// The text of a Text or Decimal value (borrowed from it) and the empty text
// of Null: the renderings that need no copy. Nothing for other variants.
std::optional<std::string_view> scalar_text_view(const ScalarValue& value);

Result<CivilDate> scalar_to_date(const ScalarValue& value);
Result<TimeOfDay> scalar_to_time(const ScalarValue& value);
Result<CivilDateTime> scalar_to_datetime(const ScalarValue& value);

// A raw temporal count converted exactly to an equal or finer unit. A
// coarser target is refused, since it would discard precision.
Result<__int128> scale_temporal_value(std::int64_t value, TimeUnit from, TimeUnit to);

// The message for a RawTimestamp or RawTime that cannot become the target
// ("number", "boolean", "text", "date", "time", "datetime", ...). Any other
// value is a caller's bug and yields the internal-error text.
std::string raw_temporal_conversion_error(const ScalarValue& value, std::string_view target);

}  // namespace varnel
