"""The aggregate and missing-value functions: sum, mean, max, min, nmiss,
cmiss and missing. A missing argument is the missing value or an empty text;
a text of blanks is not missing."""

import math

import pyarrow as pa
import pytest

from function_calls import failure_of, fn, same_value, value_of
from typed_program import name

NAN = math.nan

# One row whose columns hold a missing number, a missing text and values.
ROW = pa.table({
    "a": [1.5],
    "b": pa.array([None], pa.float64()),
    "c": [4],
    "s": pa.array([None], pa.string()),
    "day": pa.array([19753], pa.date32()),
})


@pytest.mark.parametrize(
    "expression, expected",
    [
        (fn("sum", 1, 2, 3), 6.0),
        (fn("sum"), 0.0),
        (fn("sum", None, None), 0.0),
        (fn("sum", 1, "", "2.5"), 3.5),
        (fn("sum", name("a"), name("b"), name("c"), name("s")), 5.5),
        (fn("mean", 1, 2, 3, 4), 2.5),
        (fn("mean", 1, None, "", 3), 2.0),
        (fn("mean", None), NAN),
        (fn("mean"), NAN),
        (fn("max", 1, "3", 2), 3.0),
        (fn("max", name("b"), -4, name("s")), -4.0),
        (fn("min", 4, None, 2), 2.0),
        (fn("min", "", -1e300, 7), -1e300),
        (fn("max", None), None),
        (fn("min", "", None), None),
        (fn("max"), None),
        # A NaN is ordered against nothing: it never beats a number, and is
        # the result only when it is all there is.
        (fn("max", 1, fn("sqrt", -1), 0), 1.0),
        (fn("min", fn("sqrt", -1), 5, 3), 3.0),
        (fn("max", fn("sqrt", -1)), NAN),
        (fn("nmiss", None, "", " "), 2.0),
        (fn("cmiss", None, "", " "), 2.0),
        (fn("nmiss", name("b"), name("s"), name("a")), 2.0),
        (fn("nmiss"), 0.0),
        # nmiss converts nothing, so no argument can fail it.
        (fn("nmiss", "x", name("day")), 0.0),
        (fn("missing", ""), True),
        (fn("missing", None), True),
        (fn("missing", name("s")), True),
        (fn("missing", " "), False),
        (fn("missing", 0), False),
    ],
)
def test_aggregate_results(expression, expected):
    assert same_value(value_of(expression, ROW), expected)


@pytest.mark.parametrize(
    "expression, message",
    [
        (fn("sum", "x"), "numeric value required, got 'x'"),
        (fn("sum", 1, " "), "numeric value required, got ' '"),
        (fn("mean", name("day")), "date value cannot be converted to number"),
        # The first failing argument in order is the message, even when a
        # later one would fail too.
        (fn("max", None, "a", "b"), "numeric value required, got 'a'"),
        (fn("min", 1, "b", name("day")), "numeric value required, got 'b'"),
    ],
)
def test_conversion_failures(expression, message):
    assert failure_of(expression, ROW) == message
