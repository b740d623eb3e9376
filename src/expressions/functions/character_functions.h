// The character functions. Text arguments are read with scalar_to_text (a
// missing value is the empty text, numbers in their shortest form), numeric
// ones with numeric coercion, integer-valued ones (positions, counts)
// truncated toward zero; all left to right, the first failure being the
// result.
//
// Positions and lengths count characters (text_characters.h), case mapping
// is full Unicode case mapping (one character may become several: "ß"
// upper-cases to "SS") and whitespace is the Unicode White_Space property,
// except where a function names the blank alone (scan, countw).
//
// Each function allocates at most its result, at its final size; a result
// equal to a Text argument is that argument, not a copy. A result beyond the
// engine's largest text is refused, with the function's name, before
// anything is allocated for it.
#pragma once

#include "expressions/functions/builtin_function.h"
#include "util/result.h"
#include "values/scalar_value.h"

namespace varnel {

// cat(t, ...) and the concatenation operator: the texts as they are.
Result<ScalarValue> builtin_cat(BuiltinCall& call);
// cats(t, ...): each text stripped of White_Space at both ends.
Result<ScalarValue> builtin_cats(BuiltinCall& call);
// catt(t, ...): each text stripped of White_Space at its end.
Result<ScalarValue> builtin_catt(BuiltinCall& call);
// catx(sep, t, ...): the stripped texts that are not empty, joined by sep.
Result<ScalarValue> builtin_catx(BuiltinCall& call);

Result<ScalarValue> builtin_upcase(BuiltinCall& call);
Result<ScalarValue> builtin_lowcase(BuiltinCall& call);
// propcase(t): cut after every White_Space character; each piece's first
// character upper-cased, the rest lower-cased.
Result<ScalarValue> builtin_propcase(BuiltinCall& call);
// trim(t) and strip(t) both remove White_Space at both ends.
Result<ScalarValue> builtin_strip(BuiltinCall& call);
// length(t) and lengthn(t): characters of the whole text, trailing blanks
// included.
Result<ScalarValue> builtin_length(BuiltinCall& call);

// substr(t, start[, count]): 1-based; a start below 1 counts as 1.
Result<ScalarValue> builtin_substr(BuiltinCall& call);
// scan(t, n[, delimiters]): the n-th non-empty word; blanks delimit by
// default.
Result<ScalarValue> builtin_scan(BuiltinCall& call);
// countw(t[, delimiters]): the words of t stripped of White_Space.
Result<ScalarValue> builtin_countw(BuiltinCall& call);
// index(t, u): the character position of the first u in t, or 0.
Result<ScalarValue> builtin_index(BuiltinCall& call);
// find(t, u[, start[, modifiers]]): as index, from a start position; the
// modifier "i" ignores case.
Result<ScalarValue> builtin_find(BuiltinCall& call);

// tranwrd(t, from, to): every non-overlapping from replaced by to.
Result<ScalarValue> builtin_tranwrd(BuiltinCall& call);
// translate(t, to, from): characters mapped one for one; the last
// occurrence of a character in from wins; without a partner in to a
// character is deleted.
Result<ScalarValue> builtin_translate(BuiltinCall& call);
// compress(t[, characters]): White_Space, or the given characters, removed.
Result<ScalarValue> builtin_compress(BuiltinCall& call);
// repeat(t, n): n copies of t.
Result<ScalarValue> builtin_repeat(BuiltinCall& call);
// reverse(t): the characters in reverse order.
Result<ScalarValue> builtin_reverse(BuiltinCall& call);

}  // namespace varnel
