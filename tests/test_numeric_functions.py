"""The numeric functions: abs, ceil, floor, int, round, mod, pow, sqrt, exp,
log and sign, their missing-value rules and the messages of their argument
conversions."""

import math

import pyarrow as pa
import pytest

from function_calls import failure_of, fn, same_value, value_of
from typed_program import name

NAN = math.nan
INF = math.inf


@pytest.mark.parametrize(
    "expression, expected",
    [
        (fn("abs", -2.5), 2.5),
        (fn("ABS", "-3"), 3.0),  # a numeric text is read as its number
        (fn("ceil", 1.2), 2.0),
        (fn("ceil", -1.2), -1.0),
        (fn("floor", -1.2), -2.0),
        (fn("int", -2.7), -2.0),
        (fn("int", 2.7), 2.0),
        # Halves go away from zero.
        (fn("round", 2.5), 3.0),
        (fn("round", -2.5), -3.0),
        (fn("round", 17, 5), 15.0),
        (fn("round", -7.5, 5), -10.0),
        (fn("round", 1234.5678, 0.01), 1234.57),
        (fn("round", 2.5, -1), 3.0),
        # A unit below the double epsilon leaves the number as it is.
        (fn("round", 3, 0), 3.0),
        (fn("round", 2.5, 1e-17), 2.5),
        (fn("mod", -7, 3), -1.0),
        (fn("mod", 7, -3), 1.0),
        (fn("mod", 5.5, 2), 1.5),
        (fn("mod", 1, 0), NAN),
        (fn("pow", 2, 10), 1024.0),
        (fn("pow", -8, 0.5), NAN),
        (fn("sqrt", 16), 4.0),
        (fn("sqrt", -1), NAN),
        (fn("exp", 0), 1.0),
        (fn("log", 1), 0.0),
        (fn("log", 0), -INF),
        (fn("log", -1), NAN),
        (fn("log", 8, 2), 3.0),
        (fn("log", 100, 10), 2.0),
        (fn("sign", -3), -1.0),
        (fn("sign", 0.5), 1.0),
        (fn("sign", 0), 0.0),
        (fn("sign", fn("sqrt", -1)), 0.0),
    ],
)
def test_numeric_results(expression, expected):
    assert same_value(value_of(expression), expected)


@pytest.mark.parametrize(
    "expression, expected",
    [
        # A missing argument reads as 0 ...
        (fn("abs", None), 0.0),
        (fn("exp", None), 1.0),
        (fn("log", None), -INF),
        (fn("round", None), 0.0),
        (fn("sign", None), 0.0),
        (fn("round", 7, None), 7.0),
        # ... except in mod and pow, which are missing then, whatever the
        # other argument holds.
        (fn("mod", None, 3), None),
        (fn("mod", 3, None), None),
        (fn("pow", None, 2), None),
        (fn("pow", 2, None), None),
        (fn("mod", "x", None), None),
        (fn("mod", name("gone"), name("three")), None),
    ],
)
def test_missing_arguments(expression, expected):
    table = pa.table({"gone": pa.array([None], pa.float64()), "three": [3.0]})
    assert same_value(value_of(expression, table), expected)


@pytest.mark.parametrize(
    "expression, message",
    [
        (fn("abs", "x"), "numeric value required, got 'x'"),
        (fn("sqrt", " 4"), "numeric value required, got ' 4'"),
        (fn("exp", ""), "numeric value required, got ''"),
        (fn("ceil", name("day")), "date value cannot be converted to number"),
        (fn("floor", 9007199254740993),
         "exact integer requires lossless numeric coercion during numeric coercion: "
         "Integer(9007199254740993) cannot be represented losslessly as f64"),
        # Left to right: the first failing argument is the message.
        (fn("round", "a", "b"), "numeric value required, got 'a'"),
        (fn("log", 2, "b"), "numeric value required, got 'b'"),
        (fn("pow", "p", "q"), "numeric value required, got 'p'"),
        (fn("mod", 1, "q"), "numeric value required, got 'q'"),
    ],
)
def test_conversion_failures(expression, message):
    table = pa.table({"day": pa.array([19753], pa.date32())})
    assert failure_of(expression, table) == message
