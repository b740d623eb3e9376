// put() and input(): a value rendered as text through a format, and text
// read as a value through an informat. Both consult the user-defined
// catalogs first (format_catalog.h) and otherwise fall back to the builtin
// formats and informats.
//
// Format names are normalised before any lookup: trimmed of White_Space,
// ASCII lower-cased, a leading "$" marking a character format (put() only)
// and trailing dots removed. The builtin formats:
//   w.d          the number with d decimals (number_format.h), no padding
//   zw.d         the same, zero-padded after the sign to at least w characters
//                (NaN and the infinities have no digits and stay unpadded)
//   commaw.d     the same, integer digits grouped with ","
//   best         integral values with no decimals, others in shortest form
//   time         HH:MM:SS of a time of day
//   yymmdd10, e8601da, yymmdd8, yymmdd6, e8601dt
//                YYYY-MM-DD, YYYYMMDD, YYMMDD, YYYY-MM-DDTHH:MM:SS
// A width-style format (w.d, zw.d, commaw.d) must be written with its dot:
// comma10 is refused, comma10. is fine. At most kMaxFormatDecimals decimals
// and a zero padding up to the largest text are accepted; a larger request
// fails before anything is allocated.
//
// The builtin informats: best (a number), time, yymmdd6 (20YY, no century
// window), yymmdd8, yymmdd10 and e8601da (dates), e8601dt (a date-time). An
// empty text (after trimming) reads as missing for every informat.
#pragma once

#include <string_view>

#include "expressions/functions/builtin_function.h"
#include "expressions/functions/format_catalog.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

// The builtin entries of put() and input(); the catalogs come from the
// call's context (none means empty catalogs).
Result<ScalarValue> eval_put(BuiltinCall& call);
Result<ScalarValue> eval_input(BuiltinCall& call);

// The flows behind them.
Result<ScalarValue> put_value(const FormatCatalogs* catalogs, const ScalarValue& value,
                              const ScalarValue& format);
Result<ScalarValue> input_value(const FormatCatalogs* catalogs, const ScalarValue& value,
                                const ScalarValue& informat);

// The builtin formats and informats, by normalised name.
Result<ScalarValue> put_builtin(const ScalarValue& value, std::string_view name);
Result<ScalarValue> input_builtin(const ScalarValue& value, std::string_view name);

// True when name is a width-style format (w.d, zw.d, commaw.d) that was
// written without its dot, which put() refuses.
bool requires_numeric_format_dot(std::string_view name, bool has_dot);

}  // namespace varnel
