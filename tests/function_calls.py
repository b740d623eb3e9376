"""Running one expression through a small program, for the tables of the
builtin function tests:

    assert value_of(fn("substr", "hello", 2, 3)) == "ell"
    assert failure_of(fn("abs")) == "abs() expects 1 argument"

The expression is assigned to y in DATA out; SET a; y = <expression>; RUN;
over a one-row input, so it may read that row's columns by name.
"""

from __future__ import annotations

import decimal
import math
import re

import pyarrow as pa

from typed_program import (
    assign, call, execute, missing, neg, num, only_diagnostic, output_tables, simple_program, text,
)

ONE_ROW = pa.table({"row": [1]})
# The statement's context in front of every evaluation failure.
FAILURE_PREFIX = re.compile(r"Kovra statement execution failed: assignment expression failed: '[^']*': ")


def value_of(expression, table: pa.Table = ONE_ROW):
    """The Python value of y: str for Text, float for Number, bool for Bool,
    None for a missing value."""
    result = execute(simple_program(assign("y", expression)), {"a": table})
    return output_tables(result)["out"].column("y")[0].as_py()


def failure_of(expression, table: pa.Table = ONE_ROW) -> str:
    """The message of the evaluation failure, without the statement's prefix."""
    record = only_diagnostic(execute(simple_program(assign("y", expression)), {"a": table}))
    assert record["code"] == "RUNTIME_EXPRESSION_EVALUATION_ERROR", record
    prefix = FAILURE_PREFIX.match(record["message"])
    assert prefix, record["message"]
    return record["message"][prefix.end():]


def lit(value):
    """An expression for a plain Python value: str as a text literal, int and
    float as numeric literals (negative ones negated), None as the missing
    value; expressions pass through."""
    if isinstance(value, dict):
        return value
    if value is None:
        return missing()
    if isinstance(value, str):
        return text(value)
    if isinstance(value, (int, float)):
        # Numeric lexemes have no exponent: 1e-17 is written 0.00000000000000001.
        lexeme = repr(abs(value))
        if "e" in lexeme:
            lexeme = format(decimal.Decimal(lexeme), "f")
            lexeme += "" if "." in lexeme else ".0"
        literal = num(lexeme)
        return neg(literal) if value < 0 else literal
    raise TypeError(f"no literal for {value!r}")


def fn(function, *arguments, **kw):
    """A call with its arguments given as plain values (see lit)."""
    return call(function, *(lit(argument) for argument in arguments), **kw)


def same_value(actual, expected) -> bool:
    """Equal with the same Python type; NaN equals NaN."""
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, float) and math.isnan(expected):
        return math.isnan(actual)
    return actual == expected
