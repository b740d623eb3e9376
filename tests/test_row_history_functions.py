"""lag, lead and shift over multi-row inputs: the value queue shared by
every call of one distance, the variable lookup on other rows of the current
source, defaults, source boundaries and every message."""

import re

import pyarrow as pa
import pytest

from typed_program import (
    assign,
    binary,
    call,
    execute,
    if_,
    missing,
    name,
    neg,
    num,
    only_diagnostic,
    output_tables,
    ref,
    simple_program,
    text,
)

X = pa.table({"x": [1, 2, 3, 4]})


def run_rows(*statements, inputs=None, source="a"):
    result = execute(simple_program(*statements, source=source), inputs or {"a": X})
    return output_tables(result)["out"].to_pydict()


def column(expression, **kw):
    return run_rows(assign("r", expression), **kw)["r"]


def failure(*statements, inputs=None):
    record = only_diagnostic(execute(simple_program(*statements), inputs or {"a": X}))
    assert record["code"] == "RUNTIME_EXPRESSION_EVALUATION_ERROR"
    match = re.fullmatch(r"Kovra statement execution failed: assignment expression failed: '[^']*': (.*)",
                         record["message"], re.S)
    assert match, record
    return match.group(1)


# ------------------------------------------------------------ value queue


@pytest.mark.parametrize(
    "expression, expected",
    [
        (call("lag", name("x")), [None, 1, 2, 3]),
        (call("LAG", name("x"), num(2)), [None, None, 1, 2]),
        (call("lag", name("x"), num(2), num(0)), [0, 0, 1, 2]),
        (call("lag", name("x"), num("1.9")), [None, 1, 2, 3]),  # the offset is truncated
        (call("lag", name("x"), text("3")), [None, None, None, 1]),
        (call("lag", name("x"), text("1e18")), [None] * 4),  # a distance no run reaches
        (call("shift", name("x"), neg(num(1))), [None, 1, 2, 3]),
        (call("shift", name("x"), num(0)), [1, 2, 3, 4]),
        (call("shift", name("x"), missing()), [1, 2, 3, 4]),  # a missing offset is 0
        (call("shift", name("x"), neg(num("2.5")), num(9)), [9, 9, 1, 2]),
        (call("shift", name("x"), neg(text("1e19"))), [None] * 4),
    ],
)
def test_queue_mode_returns_the_value_passed_n_calls_earlier(expression, expected):
    assert column(expression) == expected


def test_lag_remembers_calls_not_rows():
    # Evaluated on rows 2 to 4 only: the first evaluation sees the default.
    table = run_rows(if_(binary(">", name("x"), num(1)), then=assign("r", call("lag", name("x")))))
    assert table["r"] == [None, None, 2, 3]


def test_every_call_of_one_distance_shares_one_queue():
    table = run_rows(
        assign("y", binary("*", name("x"), num(10))),
        assign("lx", call("lag", name("x"))),
        assign("ly", call("lag", name("y"))),
        assign("s2", call("shift", name("x"), neg(num(2)))),
        assign("l2", call("lag", name("y"), num(2))),
    )
    # Distance 1: lag(x) gets the previous row's y, lag(y) the current x.
    assert table["lx"] == [None, 10, 20, 30]
    assert table["ly"] == [1, 2, 3, 4]
    # Distance 2 is shared by shift(x, -2) and lag(y, 2): with two calls per
    # row, the value passed two calls earlier is each call's own previous one.
    assert table["s2"] == [None, 1, 2, 3]
    assert table["l2"] == [None, 10, 20, 30]


def test_queues_carry_text_and_dates_and_keep_missing_values():
    inputs = {"a": pa.table({"s": ["a long text value of forty characters!!", None, "b"]})}
    table = run_rows(assign("r", call("lag", name("s"))), inputs=inputs)
    assert table["r"] == [None, "a long text value of forty characters!!", None]


# ---------------------------------------------------------- variable lookup


@pytest.mark.parametrize(
    "expression, expected",
    [
        (call("lead", text("X")), [2, 3, 4, None]),
        (call("lead", text(" x ")), [2, 3, 4, None]),  # names compare in key form
        (call("lead", text("X"), num(1), neg(num(1))), [2, 3, 4, -1]),
        (call("lead", text("x"), num(3)), [4, None, None, None]),
        (call("lead", text("NOSUCH")), [None] * 4),
        (call("lead", text("NOSUCH"), num(1), num(0)), [0, 0, 0, 0]),
        (call("lead", num(5), num(1), num(0)), [0, 0, 0, 0]),  # looks for a variable named 5
        (call("lead", text("_N_"), num(1), num(0)), [0, 0, 0, 0]),  # automatic values are per row
        (call("shift", text("X"), neg(num(1))), [None, 1, 2, 3]),
        (call("shift", text("X"), num(2)), [3, 4, None, None]),
        (call("shift", text("x"), num(0)), [1, 2, 3, 4]),
        (call("shift", text("x")), [2, 3, 4, None]),
        (call("shift", text("x"), neg(num("1.5")), num(0)), [0, 1, 2, 3]),
        # Offsets at the 64-bit limits land outside the source.
        (call("lead", text("x"), text("1e19"), num(0)), [0, 0, 0, 0]),
        (call("lead", text("x"), text("9223372036854775807"), num(0)), [0, 0, 0, 0]),
        (call("shift", text("x"), neg(text("1e19")), num(0)), [0, 0, 0, 0]),
        (call("shift", text("x"), text("1e19"), num(0)), [0, 0, 0, 0]),
    ],
)
def test_variable_lookup_reads_other_rows_of_the_source(expression, expected):
    assert column(expression) == expected


def test_lookup_takes_the_name_from_the_value():
    table = run_rows(assign("v", text("x")), assign("r", call("lead", name("v"))))
    assert table["r"] == [2, 3, 4, None]


def test_lookup_of_a_missing_value_gives_missing_not_the_default():
    inputs = {"a": pa.table({"x": [1, None, 3], "s": ["p", None, "a text longer than the inline size"]})}
    table = run_rows(
        assign("r", call("lead", text("x"), num(1), num(-1))),
        assign("t", call("shift", text("s"), neg(num(1)), text("none"))),
        inputs=inputs,
    )
    assert table["r"] == [None, 3, -1]
    assert table["t"] == ["none", "p", None]


def test_lookup_reads_the_source_even_after_the_program_assigns_the_column():
    # The other row shows the source's value, not a value assigned on this row.
    table = run_rows(assign("x", num(0)), assign("r", call("lead", text("x"))))
    assert table["r"] == [2, 3, 4, None]


def test_lookup_reads_across_record_batches():
    batches = [pa.record_batch({"x": [1, 2]}), pa.record_batch({"x": [3]}), pa.record_batch({"x": [4, 5]})]
    table = run_rows(
        assign("n", call("lead", text("x"))),
        assign("p", call("shift", text("x"), neg(num(2)))),
        inputs={"a": batches},
    )
    assert table["n"] == [2, 3, 4, 5, None]
    assert table["p"] == [None, None, 1, 2, 3]


# ------------------------------------------------------- several SET sources


def test_queues_survive_sources_and_lookups_stay_within_the_current_source():
    inputs = {"a": pa.table({"x": [1, 2]}), "b": pa.table({"x": [3, 4, 5]})}
    table = run_rows(
        assign("l", call("lag", name("x"))),
        assign("n", call("lead", text("x"), num(1), num(0))),
        assign("p", call("shift", text("x"), neg(num(1)), num(0))),
        inputs=inputs,
        source=["a", "b"],
    )
    assert table["x"] == [1, 2, 3, 4, 5]
    assert table["l"] == [None, 1, 2, 3, 4]
    assert table["n"] == [2, 0, 4, 5, 0]
    assert table["p"] == [0, 1, 0, 3, 4]


def test_lookup_of_a_column_only_the_other_source_has():
    inputs = {"a": pa.table({"x": [1, 2]}), "b": pa.table({"y": [7, 8]})}
    table = run_rows(assign("r", call("lead", text("y"), num(1), num(0))), inputs=inputs, source=["a", "b"])
    assert table["r"] == [0, 0, 8, 0]


# ---------------------------------------------------------------- messages


NESTED = pa.table({"x": [1, 2], "s": pa.array([{"f": 1}, {"f": 2}], pa.struct([("f", pa.int64())]))})


@pytest.mark.parametrize(
    "expression, inputs, message",
    [
        (call("lag"), None, "lag() expects 1 to 3 arguments"),
        (call("lead", text("x"), num(1), num(0), num(0)), None, "lead() expects 1 to 3 arguments"),
        (call("shift"), None, "shift() expects 1 to 3 arguments"),
        (call("lag", name("x"), num(0)), None, "lag() offset must be >= 1"),
        (call("lag", name("x"), neg(num(3))), None, "lag() offset must be >= 1"),
        (call("lag", name("x"), missing()), None, "lag() offset must be >= 1"),
        (call("lag", name("x"), num("0.9")), None, "lag() offset must be >= 1"),
        (call("lead", text("x"), num(0)), None, "lead() offset must be >= 1"),
        (call("lead", text("x"), neg(text("1e19"))), None, "lead() offset must be >= 1"),
        (call("shift", name("x"), num(1)), None,
         "shift() with positive offset requires variable name text argument"),
        (call("shift", name("x")), None, "shift() with positive offset requires variable name text argument"),
        (call("lag", name("x"), text("two")), None, "numeric value required, got 'two'"),
        (call("shift", text("x"), text("one")), None, "numeric value required, got 'one'"),
        (call("lead", text("s")), {"a": NESTED},
         "complex access is unsupported for column 's' during shift(): nested source cell access is "
         "unsupported for shift() (source_id=SourceId(0), row=1, slot=1)"),
        # Another row holds only its source cells: the program's own variables
        # are not kept for other rows.
        (call("lead", text("r")), None, "owned value for logical column 'r' is missing (binding=R)"),
        (call("lead", name("ts")), {"a": pa.table({"x": [1, 2], "ts": pa.array([5, 6], pa.timestamp("s"))})},
         "raw timestamp (value=5, unit=Second, timezone=None) cannot be converted to text"),
    ],
)
def test_row_history_messages(expression, inputs, message):
    assert failure(assign("r", expression), inputs=inputs) == message
