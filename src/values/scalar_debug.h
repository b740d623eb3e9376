// The debug form of a ScalarValue: the value shown with its variant, as
// messages quote it ("... Integer(9007199254740993) cannot be represented
// losslessly as f64").
//
//   Integer(5)  Unsigned(5)  Number(1.5)  Bool(true)  Null
//   Text("a\"b")  Decimal("12.50")
//   Date(2024-01-31)  DateTime(2024-01-31T10:15:00)  Time(10:15:00.5)
//   List([Integer(1), Null])  Struct([("a", Integer(1))])
//   RawTimestamp { value: 5, unit: Second, timezone: Some("UTC") }
//   RawTime { value: 5, unit: Millisecond }
//
// Numbers use the debug spelling of number_text.h (always a fraction or an
// exponent). Dates use the text form of temporal_text.h; times and
// date-times add a nonzero fraction of a second as "." and its digits with
// trailing zeros removed, so half a second shows as 10:15:00.5 and one
// nanosecond as 10:15:00.000000001.
//
// Quoted texts (Text, Decimal, struct field names, time zones) escape the
// double quote and the backslash, spell \n, \r, \t and \0, write other
// control characters as \u{hex}, and write each byte that is not part of a
// valid UTF-8 sequence as \xHH, so that the form shows every byte and never
// breaks the message it sits in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "values/scalar_value.h"

namespace varnel {

std::string scalar_debug_text(const ScalarValue& value);
void append_scalar_debug(std::string& out, const ScalarValue& value);

// text in double quotes with the escapes above.
void append_debug_quoted(std::string& out, std::string_view text);

// A raw timestamp's zone as debug texts show it: None, or Some("zone").
void append_zone_debug(std::string& out, std::optional<std::string_view> zone);

}  // namespace varnel
