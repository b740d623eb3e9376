"""Calling builtin functions: names match case-insensitively, an unknown name
fails with the name as written, and the argument count is checked before any
argument is converted, with each function's own message."""

import pytest

from function_calls import failure_of, fn, same_value, value_of

# Every builtin with a fixed range of argument counts: its wrong counts and
# the message they give.
COUNT_MESSAGES = [
    ("abs", [0, 2], "abs() expects 1 argument"),
    ("ceil", [0, 2], "ceil() expects 1 argument"),
    ("floor", [0, 2], "floor() expects 1 argument"),
    ("int", [0, 2], "int() expects 1 argument"),
    ("round", [0, 3], "round() expects 1 or 2 arguments"),
    ("mod", [1, 3], "mod() expects 2 arguments"),
    ("pow", [1, 3], "pow() expects 2 arguments"),
    ("sqrt", [0, 2], "sqrt() expects 1 argument"),
    ("exp", [0, 2], "exp() expects 1 argument"),
    ("log", [0, 3], "log() expects 1 or 2 arguments"),
    ("sign", [0, 2], "sign() expects 1 argument"),
    ("missing", [0, 2], "missing() expects 1 argument"),
    ("catx", [0], "catx() expects at least 1 argument"),
    ("upcase", [0, 2], "upcase() expects 1 argument"),
    ("lowcase", [0, 2], "lowcase() expects 1 argument"),
    ("propcase", [0, 2], "propcase() expects 1 argument"),
    ("trim", [0, 2], "trim() expects 1 argument"),
    ("strip", [0, 2], "strip() expects 1 argument"),
    ("length", [0, 2], "length() expects 1 argument"),
    ("lengthn", [0, 2], "lengthn() expects 1 argument"),
    ("substr", [1, 4], "substr() expects 2 or 3 arguments"),
    ("scan", [1, 4], "scan() expects 2 or 3 arguments"),
    ("countw", [0, 3], "countw() expects 1 or 2 arguments"),
    ("index", [1, 3], "index() expects 2 arguments"),
    ("find", [1, 5], "find() expects 2 to 4 arguments"),
    ("tranwrd", [2, 4], "tranwrd() expects 3 arguments"),
    ("translate", [2, 4], "translate() expects 3 arguments"),
    ("compress", [0, 3], "compress() expects 1 or 2 arguments"),
    ("repeat", [1, 3], "repeat() expects 2 arguments"),
    ("reverse", [0, 2], "reverse() expects 1 argument"),
    ("prxmatch", [1, 3], "prxmatch() expects 2 arguments"),
    ("prxchange", [2, 4], "prxchange() expects 3 arguments"),
    ("put", [1, 3], "put() expects 2 arguments"),
    ("input", [1, 3], "input() expects 2 arguments"),
    ("mdy", [2, 4], "mdy() expects 3 arguments"),
    ("year", [0, 2], "year() expects 1 argument"),
    ("hour", [0, 2], "hour() expects 1 argument"),
    ("intck", [2, 4], "intck() expects 3 arguments"),
    ("lag", [0, 4], "lag() expects 1 to 3 arguments"),
    ("lead", [0, 4], "lead() expects 1 to 3 arguments"),
    ("shift", [0, 4], "shift() expects 1 to 3 arguments"),
    ("apply", [0], "apply() expects at least 1 argument"),
]


@pytest.mark.parametrize(
    "function, count, message",
    [pytest.param(function, count, message, id=f"{function}-{count}")
     for function, counts, message in COUNT_MESSAGES for count in counts],
)
def test_a_wrong_argument_count_fails_with_the_function_message(function, count, message):
    # Arguments that would fail to convert: the count is checked first.
    assert failure_of(fn(function, *["not a number"] * count)) == message


@pytest.mark.parametrize(
    "expression, expected",
    [
        (fn("UPCASE", "abc"), "ABC"),
        (fn("upcase", "abc"), "ABC"),
        (fn("SuM", 1, 2), 3.0),
        (fn("__DSL_CONCAT__", "a", "b"), "ab"),
    ],
)
def test_names_match_case_insensitively(expression, expected):
    assert same_value(value_of(expression), expected)


def test_unicode_lower_casing_of_names_reaches_the_table():
    # The Kelvin sign lower-cases to an ASCII k.
    assert failure_of(fn("INTC\u212a", 1)) == "intck() expects 3 arguments"


@pytest.mark.parametrize("function", ["UnknownFn", "sums", "su", "Übersumme", "length "])
def test_unknown_names_fail_with_the_name_as_written(function):
    assert failure_of(fn(function, 1)) == f"unsupported function: {function}"
