"""The character functions. Positions and lengths count characters, not
bytes; case mapping is full Unicode case mapping (one character may become
several); whitespace is the Unicode White_Space property, except where a
function splits at blanks alone (scan, countw)."""

import pyarrow as pa
import pytest

from function_calls import failure_of, fn, lit, same_value, value_of
from typed_program import concat, name

ROW = pa.table({
    "s": pa.array([None], pa.string()),
    "n": [12.5],
    "day": pa.array([19753], pa.date32()),  # 2024-01-31
})

NBSP = "\u00a0"
IDEOGRAPHIC_SPACE = "\u3000"


def check(cases):
    return pytest.mark.parametrize("expression, expected", cases)


@check([
    (fn("cat", 1, "x", None), "1x"),
    (fn("cat"), ""),
    (fn("cat", 0.5, " a ", name("n"), name("day")), "0.5 a 12.52024-01-31"),
    (fn("cat", "only"), "only"),
    (concat(name("s"), lit("-"), name("n")), "-12.5"),
    (fn("cats", " a ", None, "b "), "ab"),
    (fn("cats", f"{NBSP}x\t", "\ny\u2003"), "xy"),
    (fn("cats", 1, 2.5), "12.5"),
    (fn("catt", " a ", " b\t"), " a b"),
    (fn("catt", f"x{NBSP}"), "x"),
    (fn("catx", "-", "a", "", None, " b "), "a-b"),
    (fn("catx", " + ", "a", "b"), "a + b"),
    (fn("catx", ", ", 1, 2.5, name("s"), "   "), "1, 2.5"),
    (fn("catx", "-"), ""),
    (fn("catx", None, "a", "b"), "ab"),
])
def test_concatenation(expression, expected):
    assert same_value(value_of(expression, ROW), expected)


@check([
    (fn("upcase", "abc"), "ABC"),
    (fn("upcase", "straße"), "STRASSE"),
    (fn("upcase", "ﬁne ǆ"), "FINE Ǆ"),
    (fn("upcase", "ÅSA ås"), "ÅSA ÅS"),
    (fn("upcase", 1.5), "1.5"),
    (fn("upcase", None), ""),
    (fn("upcase", name("day")), "2024-01-31"),
    (fn("lowcase", "ÀÉ Ødegård"), "àé ødegård"),
    (fn("lowcase", "İ"), "i\u0307"),
    (fn("lowcase", "MiXeD 123"), "mixed 123"),
    (fn("propcase", "hello wORLD"), "Hello World"),
    (fn("propcase", "a  b\tc\nd"), "A  B\tC\nD"),
    # Only whitespace cuts pieces.
    (fn("propcase", "jean-luc o'neil"), "Jean-luc O'neil"),
    (fn("propcase", "élan VITAL"), "Élan Vital"),
    (fn("propcase", f"ab{NBSP}cd"), f"Ab{NBSP}Cd"),
    (fn("propcase", "ßa ǆB"), "SSa Ǆb"),
    (fn("trim", " \t a b \n"), "a b"),
    (fn("strip", f"{IDEOGRAPHIC_SPACE}x{NBSP}"), "x"),
    (fn("strip", "   "), ""),
    (fn("strip", None), ""),
    (fn("reverse", "abc"), "cba"),
    (fn("reverse", "Åsa"), "asÅ"),
    (fn("reverse", "日本語"), "語本日"),
    (fn("reverse", 123), "321"),
    (fn("reverse", None), ""),
])
def test_case_and_whitespace(expression, expected):
    assert same_value(value_of(expression, ROW), expected)


@check([
    (fn("length", "ab  "), 4.0),
    (fn("length", ""), 0.0),
    (fn("length", None), 0.0),
    (fn("lengthn", "åäö"), 3.0),
    (fn("length", "日本"), 2.0),
    (fn("length", "e\u0301"), 2.0),  # a combining accent is a character of its own
    (fn("length", name("n")), 4.0),
    (fn("length", name("day")), 10.0),
    (fn("substr", "hello", 2, 3), "ell"),
    (fn("substr", "hello", 2), "ello"),
    (fn("substr", "hello", 0, 2), "he"),
    (fn("substr", "hello", -5), "hello"),
    (fn("substr", "hello", 9), ""),
    (fn("substr", "hello", 2, -1), ""),
    (fn("substr", "hello", 2, 0), ""),
    (fn("substr", "hello", 2.9, 2.9), "el"),
    (fn("substr", "hello", 4, 100), "lo"),
    (fn("substr", "hello", fn("sqrt", -1)), "hello"),  # NaN counts as 0
    (fn("substr", "hello", 2, fn("sqrt", -1)), ""),
    (fn("substr", "hello", 1, 1e300), "hello"),
    (fn("substr", "Ødegård", 2, 4), "degå"),
    (fn("substr", "日本語", 2), "本語"),
    (fn("substr", 12345, 2, 2), "23"),
    (fn("scan", "a  b,c", 2), "b,c"),
    (fn("scan", "a  b,c", 3, " ,"), "c"),
    (fn("scan", "a b", 0), ""),
    (fn("scan", "a b", 3), ""),
    (fn("scan", "  lead", 1), "lead"),
    (fn("scan", "a\tb c", 1), "a\tb"),  # blanks alone delimit by default
    (fn("scan", "x—y—z", 2, "—"), "y"),
    (fn("scan", "Åsa Ås", 2), "Ås"),
    (fn("scan", "a b", 1, ""), "a b"),
    (fn("countw", "  a b  "), 2.0),
    (fn("countw", ""), 0.0),
    (fn("countw", f"{NBSP}a b{NBSP}"), 2.0),
    (fn("countw", "a\tb"), 1.0),
    (fn("countw", "a,,b,", ","), 2.0),
    (fn("countw", "x—y", "—"), 2.0),
])
def test_lengths_and_pieces(expression, expected):
    assert same_value(value_of(expression, ROW), expected)


@check([
    (fn("index", "abc", ""), 1.0),
    (fn("index", "abcabc", "c"), 3.0),
    (fn("index", "abc", "d"), 0.0),
    (fn("index", "ABC", "b"), 0.0),
    (fn("index", "Ødegård", "gå"), 4.0),
    (fn("index", "日本語", "語"), 3.0),
    (fn("index", 12.5, "."), 3.0),
    (fn("find", "abc", "b"), 2.0),
    (fn("find", "abc", ""), 1.0),
    (fn("find", "ABC", "b", 1, "i"), 2.0),
    (fn("find", "ABC", "b", 1, "t"), 0.0),
    (fn("find", "abc", "c", 4), 0.0),
    (fn("find", "abcabc", "c", 4), 6.0),
    (fn("find", "abcabc", "a", -3), 1.0),
    # An empty text to find gives the start, capped one past the last character.
    (fn("find", "abc", "", 3), 3.0),
    (fn("find", "abc", "", 9), 4.0),
    (fn("find", "abc", "", 0), 1.0),
    (fn("find", "aXbxc", "x", 3, "I"), 4.0),
    (fn("find", "Ødegård", "ÅR", 1, "i"), 5.0),
    (fn("find", "ÅSA ÅS", "ås", 2, "i"), 5.0),
    # İ lower-cases to i and a combining dot: a match inside it is at İ.
    (fn("find", "xİy", "i", 1, "i"), 2.0),
    (fn("find", "xİy", "\u0307y", 1, "i"), 2.0),
])
def test_searching(expression, expected):
    assert same_value(value_of(expression, ROW), expected)


@check([
    (fn("tranwrd", "aaa", "aa", "b"), "ba"),
    (fn("tranwrd", "a.b.c", ".", "--"), "a--b--c"),
    (fn("tranwrd", "abc", "b", ""), "ac"),
    (fn("tranwrd", "abc", "x", "y"), "abc"),
    (fn("tranwrd", "abc", "", "-"), "-a-b-c-"),
    (fn("tranwrd", "åb", "", "."), ".å.b."),
    (fn("tranwrd", "gås og gås", "gås", "and"), "and og and"),
    (fn("translate", "abc", "x", "ab"), "xc"),
    (fn("translate", "abcabc", "xy", "aa"), "ybcybc"),  # the last occurrence wins
    (fn("translate", "abc", "", "b"), "ac"),
    (fn("translate", "a-b", "ß", "-"), "aßb"),
    (fn("translate", "Ødegård", "Oa", "Øå"), "Odegard"),
    (fn("translate", "Ødegård", "", "ø"), "Ødegård"),
    (fn("translate", "abc", "xyz", ""), "abc"),
    (fn("compress", f"a b\tc{NBSP}d\u2028e"), "abcde"),
    (fn("compress", "a-b-c", "-"), "abc"),
    (fn("compress", "Ødegård", "ø Ø"), "degård"),
    (fn("compress", "a b", ""), "a b"),
    (fn("compress", 1234.5, "4."), "1235"),
    (fn("repeat", "-", 3), "---"),
    (fn("repeat", "ab", 2), "abab"),
    (fn("repeat", "ab", 2.9), "abab"),
    (fn("repeat", "ab", 0), ""),
    (fn("repeat", "ab", -1), ""),
    (fn("repeat", "é", 2), "éé"),
    (fn("repeat", "", 1e300), ""),
])
def test_rewriting(expression, expected):
    assert same_value(value_of(expression, ROW), expected)


@pytest.mark.parametrize(
    "expression, message",
    [
        # Arguments convert left to right; the first failure is the message.
        (fn("substr", "abc", "x", "y"), "numeric value required, got 'x'"),
        (fn("repeat", "ab", "many"), "numeric value required, got 'many'"),
        (fn("find", "abc", "b", name("day")), "date value cannot be converted to number"),
        (fn("scan", "a b", "", " "), "numeric value required, got ''"),
    ],
)
def test_conversion_failures(expression, message):
    assert failure_of(expression, ROW) == message


LIMIT = 268435456


@pytest.mark.parametrize(
    "expression, message",
    [
        (fn("repeat", "ab", 200000000),
         f"repeat() result of 400000000 bytes exceeds the largest text of {LIMIT} bytes"),
        # A count beyond the 64-bit range saturates; the size is still told exactly.
        (fn("repeat", "abc", 1e300),
         f"repeat() result of 27670116110564327421 bytes exceeds the largest text of {LIMIT} bytes"),
        (fn("tranwrd", fn("repeat", "a", 1000000), "", fn("repeat", "x", 300)),
         f"tranwrd() result of 301000300 bytes exceeds the largest text of {LIMIT} bytes"),
        (fn("catx", fn("repeat", "-", 1000000), *["a"] * 270),
         f"catx() result of 269000270 bytes exceeds the largest text of {LIMIT} bytes"),
        # One byte becomes four.
        (fn("translate", fn("repeat", "-", 70000000), "𝄞", "-"),
         f"translate() result of 280000000 bytes exceeds the largest text of {LIMIT} bytes"),
    ],
)
def test_results_beyond_the_largest_text_are_refused(expression, message):
    assert failure_of(expression) == message
