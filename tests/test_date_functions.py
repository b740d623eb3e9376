"""The calendar functions mdy, year, hour and intck: results, argument
conversions, the supported calendar range and every message."""

import datetime
import re

import pyarrow as pa
import pytest

from typed_program import (
    assign,
    call,
    keep,
    execute,
    missing,
    name,
    neg,
    num,
    only_diagnostic,
    output_tables,
    simple_program,
    text,
)

ONE_ROW = pa.table({"k": [1]})


def evaluate(expression, table=ONE_ROW, **payload_fields):
    # Only r is exported: an input date outside the years 1 to 9999 can be
    # read but not handed back to Python.
    result = execute(simple_program(assign("r", expression), keep("r")), {"a": table}, **payload_fields)
    return output_tables(result)["out"].column("r").to_pylist()


def failure(expression, table=ONE_ROW):
    record = only_diagnostic(execute(simple_program(assign("r", expression)), {"a": table}))
    assert record["code"] == "RUNTIME_EXPRESSION_EVALUATION_ERROR"
    match = re.fullmatch(r"Kovra statement execution failed: assignment expression failed: '[^']*': (.*)",
                         record["message"], re.S)
    assert match, record
    return match.group(1)


def mdy(m, d, y):
    return call("mdy", m, d, y)


# -------------------------------------------------------------------- mdy


@pytest.mark.parametrize(
    "arguments, expected",
    [
        ((num(2), num(29), num(2024)), datetime.date(2024, 2, 29)),
        ((num("12.9"), num("31.9"), num("2024.9")), datetime.date(2024, 12, 31)),
        ((text("6"), text("1"), text("2024")), datetime.date(2024, 6, 1)),
        ((num(1), num(1), num(1)), datetime.date(1, 1, 1)),
        ((num(12), num(31), num(9999)), datetime.date(9999, 12, 31)),
        ((neg(num("0.5")), num(1), num(2024)), None),  # -0.5 truncates to month 0
    ],
    ids=["leap-day", "truncated", "numeric-text", "first-day", "last-day", "month-zero"],
)
def test_mdy_builds_a_date_from_truncated_parts(arguments, expected):
    if expected is None:
        assert failure(mdy(*arguments)) == "invalid date in mdy()"
    else:
        assert evaluate(mdy(*arguments)) == [expected]


@pytest.mark.parametrize(
    "arguments",
    [
        (num(2), num(29), num(2023)),  # not a leap year
        (num(2), num(30), num(2024)),
        (num(13), num(1), num(2024)),
        (num(0), num(1), num(2024)),
        (num(1), num(0), num(2024)),
        (missing(), num(1), num(2024)),  # missing reads as 0
        (num(1), num(1), missing()),  # year 0 lies outside the calendar range
        (num(1), num(1), num(10000)),
        (num(1), num(1), neg(num(1))),
        (num("4294967297"), num(1), num(2024)),  # no wrap-around to month 1
        (num(1), text("1e300"), num(2024)),
        (num(1), num(1), text("1e300")),
        (num(1), num(1), text("nan")),  # NaN year reads as 0
    ],
)
def test_mdy_refuses_dates_that_do_not_exist_or_lie_outside_the_range(arguments):
    assert failure(mdy(*arguments)) == "invalid date in mdy()"


def test_mdy_converts_its_arguments_in_order():
    assert failure(mdy(text("x"), text("y"), num(2024))) == "numeric value required, got 'x'"
    assert failure(mdy(num(1), text("y"), text("z"))) == "numeric value required, got 'y'"
    date_column = pa.table({"d": pa.array([0], pa.date32())})
    assert failure(mdy(name("d"), num(1), num(2024)), date_column) == "date value cannot be converted to number"


# ------------------------------------------------------------------- year


def test_year_of_dates_date_texts_and_date_columns():
    table = pa.table({"d": pa.array([datetime.date(1969, 12, 31), datetime.date(2024, 6, 1)], pa.date32())})
    assert evaluate(call("year", text("2024-06-01"))) == [2024.0]
    assert evaluate(call("YEAR", mdy(num(1), num(1), num(1)))) == [1.0]
    assert evaluate(call("year", name("d")), table) == [1969.0, 2024.0]


def test_year_reads_dates_beyond_the_mdy_range():
    # 100,000 years after the epoch: far outside mdy's range, still a date.
    table = pa.table({"d": pa.array([36524250], pa.int32()).cast(pa.date32())})
    assert evaluate(call("year", name("d")), table) == [101970.0]


# ------------------------------------------------------------------- hour


@pytest.mark.parametrize(
    "argument, expected",
    [
        (text("07:45"), 7.75),
        (text(" 07:45:00 "), 7.75),
        (text("10:30:00"), 10.5),
        (text("10:00:36"), 10.01),
        (text("23:59:59"), 23 + 59 / 60 + 59 / 3600),
        (missing(), None),
    ],
)
def test_hour_is_fractional(argument, expected):
    assert evaluate(call("hour", argument)) == [pytest.approx(expected) if expected else expected]


def test_hour_of_a_time_column_ignores_the_fraction_of_a_second():
    table = pa.table({"t": pa.array([datetime.time(10, 30), datetime.time(0, 0, 36, 999000), None],
                                    pa.time32("ms"))})
    assert evaluate(call("hour", name("t")), table) == [10.5, 0.01, None]


def test_year_and_hour_of_a_python_datetime():
    registry = {"stamp": lambda: datetime.datetime(1999, 12, 31, 22, 45, 36)}
    stamp = call("apply", text("stamp"))
    assert evaluate(call("year", stamp), apply_registry=registry) == [1999.0]
    assert evaluate(call("hour", stamp), apply_registry=registry) == [22.76]
    assert evaluate(call("intck", text("year"), stamp, text("2000-01-01")), apply_registry=registry) == [1.0]


# ------------------------------------------------------------------ intck


@pytest.mark.parametrize(
    "interval, start, end, expected",
    [
        ("MONTH", "2023-12-31", "2024-01-01", 1.0),
        ("month", "2024-01-31", "2024-02-01", 1.0),
        ("month", "2024-01-01", "2024-01-31", 0.0),
        ("month", "2024-03-15", "2023-01-20", -14.0),
        ("year", "2024-12-31", "2024-01-01", 0.0),
        ("Year", "2023-12-31", "2024-01-01", 1.0),
        ("day", "2024-03-01", "2024-02-28", -2.0),
        ("DAY", "2023-01-01", "2024-01-01", 365.0),
    ],
)
def test_intck_counts_boundaries(interval, start, end, expected):
    assert evaluate(call("intck", text(interval), text(start), text(end))) == [expected]


def test_intck_takes_dates_from_columns_and_mdy():
    table = pa.table({"d": pa.array([datetime.date(2020, 2, 29)], pa.date32())})
    assert evaluate(call("intck", text("day"), name("d"), mdy(num(3), num(1), num(2020))), table) == [1.0]


# --------------------------------------------------------------- messages


RAW_TIMESTAMP = pa.table({"ts": pa.array([5], pa.timestamp("s"))})
RAW_TIME = pa.table({"t": pa.array([5], pa.time64("us"))})


@pytest.mark.parametrize(
    "expression, table, message",
    [
        (call("mdy", num(1), num(1)), ONE_ROW, "mdy() expects 3 arguments"),
        (call("year"), ONE_ROW, "year() expects 1 argument"),
        (call("hour", num(1), num(2)), ONE_ROW, "hour() expects 1 argument"),
        (call("intck", text("day"), text("2024-01-01")), ONE_ROW, "intck() expects 3 arguments"),
        (call("year", missing()), ONE_ROW, "date value required"),
        (call("year", num(2024)), ONE_ROW, "date value required"),
        (call("year", text("2024-02-30")), ONE_ROW, "date value required, got '2024-02-30'"),
        (call("year", text(" 2024-01-01")), ONE_ROW, "date value required, got ' 2024-01-01'"),
        (call("year", name("ts")), RAW_TIMESTAMP,
         "raw timestamp (value=5, unit=Second, timezone=None) cannot be converted to date"),
        (call("year", name("t")), RAW_TIME,
         "raw time (value=5, unit=Microsecond) cannot be converted to date"),
        (call("hour", mdy(num(1), num(1), num(2024))), ONE_ROW, "hour() requires a time-like value"),
        (call("hour", num(7)), ONE_ROW, "hour() requires a time-like value"),
        (call("hour", name("t")), RAW_TIME, "hour() requires a time-like value"),
        (call("hour", text(" 7h ")), ONE_ROW, "time value required, got '7h'"),
        (call("hour", text("24:00")), ONE_ROW, "time value required, got '24:00'"),
        (call("intck", text("week"), text("2024-01-01"), text("2024-02-01")), ONE_ROW,
         "unsupported intck interval: week"),
        (call("intck", text(" day"), text("2024-01-01"), text("2024-02-01")), ONE_ROW,
         "unsupported intck interval:  day"),
        (call("intck", text("WEEK"), text("2024-01-01"), text("2024-02-01")), ONE_ROW,
         "unsupported intck interval: week"),
        # The dates are converted before the interval is looked at.
        (call("intck", text("week"), text("nope"), text("2024-02-01")), ONE_ROW,
         "date value required, got 'nope'"),
        (call("intck", text("day"), name("ts"), text("2024-01-01")), RAW_TIMESTAMP,
         "raw timestamp (value=5, unit=Second, timezone=None) cannot be converted to date"),
    ],
)
def test_date_function_messages(expression, table, message):
    assert failure(expression, table) == message
