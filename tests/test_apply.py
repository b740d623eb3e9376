"""apply(): engine values handed to real Python callables, their results
converted back, the lookups and boundary messages, exceptions (including the
ones that must stop the run unchanged) and reference counts."""

import collections
import datetime
import decimal
import sys

import pyarrow as pa
import pytest

from typed_program import (
    assign,
    binary,
    call,
    drop,
    execute,
    missing,
    name,
    num,
    only_diagnostic,
    output_tables,
    simple_program,
    text,
    where,
)

ONE_ROW = pa.table({"x": [1.5]})


def apply_(target, *arguments):
    return call("apply", text(target), *arguments)


def run(*statements, registry, table=ONE_ROW):
    return execute(simple_program(*statements), {"a": table}, apply_registry=registry)


def failure(*statements, registry, table=ONE_ROW):
    record = only_diagnostic(run(*statements, registry=registry, table=table))
    assert (record["code"], record["location"]) == ("RUNTIME_EXPRESSION_EVALUATION_ERROR", "statement")
    # The assignment's display text is the default one of the builders.
    prefix = "Kovra statement execution failed: assignment expression failed: 'a': "
    assert record["message"].startswith(prefix), record["message"]
    return record["message"][len(prefix):]


class Recorder:
    """A callable that keeps what it received and returns a fixed value."""

    def __init__(self, result=0):
        self.calls = []
        self.result = result

    def __call__(self, *arguments):
        self.calls.append(arguments)
        return self.result


# ------------------------------------------------------------ arguments


@pytest.mark.parametrize(
    "column, expected",
    [
        (pa.array([7], pa.int64()), 7),
        (pa.array([2**64 - 1], pa.uint64()), 2**64 - 1),
        (pa.array([1.5], pa.float64()), 1.5),
        (pa.array([-0.0], pa.float64()), -0.0),
        (pa.array([decimal.Decimal("12.50")], pa.decimal128(6, 2)), decimal.Decimal("12.50")),
        (pa.array(["héllo"], pa.string()), "héllo"),
        (pa.array([True], pa.bool_()), True),
        (pa.array([None], pa.float64()), None),
        (pa.array([datetime.date(2024, 1, 31)], pa.date32()), datetime.date(2024, 1, 31)),
        (pa.array([datetime.time(7, 30, 5, 123000)], pa.time32("ms")), datetime.time(7, 30, 5, 123000)),
    ],
)
def test_each_value_variant_arrives_as_its_python_type(column, expected):
    probe = Recorder()
    # Only the call matters here: the input column is dropped from the output.
    output_tables(run(assign("y", apply_("probe", name("x"))), drop("x"), registry={"probe": probe},
                      table=pa.table({"x": column})))
    [(received,)] = probe.calls
    assert type(received) is type(expected)
    assert received == expected
    if isinstance(expected, float):
        assert str(received) == str(expected)  # keeps the sign of zero


def test_literals_keep_their_kind_and_a_datetime_arrives_as_datetime():
    probe = Recorder()
    output_tables(
        run(
            assign("y", apply_("probe", num("1"), text("x"), num("1.0"), binary("-", num("2"), num("1")),
                               missing(), call("input", text("2024-01-31T10:15:00"), text("e8601dt.")))),
            registry={"probe": probe},
        )
    )
    [arguments] = probe.calls
    assert [type(a) for a in arguments] == [int, str, float, float, type(None), datetime.datetime]
    assert arguments == (1, "x", 1.0, 1.0, None, datetime.datetime(2024, 1, 31, 10, 15))


# -------------------------------------------------------------- results


class Floaty:
    def __float__(self):
        return 2.5


class Indexy:
    def __index__(self):
        return 4


class Shouty(str):
    def __str__(self):
        return "LOUD"


class Plain:
    def __str__(self):
        return "plain object"


class Zoned(datetime.tzinfo):
    def utcoffset(self, dt):
        return datetime.timedelta(hours=5)


@pytest.mark.parametrize(
    "result, seen",
    [
        (3, 3.0),  # a Python int becomes a Number
        (True, True),
        ("3", "3"),
        (None, None),
        (2.5, 2.5),
        ([1, "a"], [1.0, "a"]),
        ((1, (2, None)), [1.0, [2.0, None]]),
        ({"a": 1, 2: "b"}, {"a": 1.0, "2": "b"}),
        (collections.OrderedDict([("z", 1), ("a", 2)]), {"z": 1.0, "a": 2.0}),
        (decimal.Decimal("1.10"), decimal.Decimal("1.10")),
        (datetime.date(2024, 2, 29), datetime.date(2024, 2, 29)),
        (datetime.datetime(2024, 1, 31, 10, 15, 0, 250, tzinfo=Zoned()),
         datetime.datetime(2024, 1, 31, 10, 15, 0, 250)),
        (datetime.time(23, 59, 59, 999999), datetime.time(23, 59, 59, 999999)),
        (2**1024, str(2**1024)),  # too large for a double: read as text
        (Floaty(), 2.5),
        (Indexy(), 4.0),
        (Shouty("quiet"), "LOUD"),  # a str subclass is read through str()
        (Plain(), "plain object"),
    ],
)
def test_each_result_kind_is_converted_in_order(result, seen):
    # The result goes back to Python through a second call, which shows the
    # engine value's kind (a Number arrives as float, a List as list, ...)
    # and converts lists and structs back to Python.
    probe = Recorder()
    output_tables(
        run(assign("y", apply_("probe", apply_("f"))), registry={"f": lambda: result, "probe": probe})
    )
    [(received,)] = probe.calls
    assert type(received) is type(seen)
    assert received == seen


def test_results_become_output_columns():
    table = pa.table({"x": [1.5, 2.0, None]})
    registry = {"double": lambda x: None if x is None else x * 2, "label": lambda x: f"<{x}>"}
    out = output_tables(
        run(assign("d", apply_("double", name("x"))), assign("t", apply_("label", name("x"))),
            registry=registry, table=table)
    )["out"]
    assert out.column("d").to_pylist() == [3.0, 4.0, None]
    assert out.column("t").to_pylist() == ["<1.5>", "<2.0>", "<None>"]


# ------------------------------------------------------------- failures


class Boom(Exception):
    pass


def raising(exception):
    def f(*arguments):
        raise exception

    return f


class BadStr:
    def __str__(self):
        raise RuntimeError("no text")


def date_subclass_with(**fields):
    class Odd(datetime.date):
        pass

    for field, value in fields.items():
        setattr(Odd, field, property(lambda self, value=value: value))
    return Odd(2024, 1, 1)


def datetime_subclass_with(**fields):
    class Odd(datetime.datetime):
        pass

    for field, value in fields.items():
        setattr(Odd, field, property(lambda self, value=value: value))
    return Odd(2024, 1, 1)


def time_subclass_with(**fields):
    class Odd(datetime.time):
        pass

    for field, value in fields.items():
        setattr(Odd, field, property(lambda self, value=value: value))
    return Odd(1, 2, 3)


TS_TABLE = pa.table({"ts": pa.array([5], pa.timestamp("s"))})


@pytest.mark.parametrize(
    "expression, registry, table, message",
    [
        (apply_("F", num("1")), {"f": len}, ONE_ROW, "Unknown apply function: F"),
        (apply_("f", num("1")), {"f": 5}, ONE_ROW, "Resolved apply target is not callable: f"),
        (call("apply", num("3")), {}, ONE_ROW, "Unknown apply function: 3"),
        (call("apply"), {"f": len}, ONE_ROW, "apply() expects at least 1 argument"),
        (apply_("f", name("x")), {"f": raising(ValueError("bad"))}, ONE_ROW, "ValueError: bad"),
        (apply_("f"), {"f": raising(ValueError())}, ONE_ROW, "ValueError"),
        (apply_("f"), {"f": raising(Boom("x < 0"))}, ONE_ROW, f"{__name__}.Boom: x < 0"),
        (apply_("f"), {"f": lambda a: a}, ONE_ROW,
         "TypeError: <lambda>() missing 1 required positional argument: 'a'"),
        (apply_("f", name("ts")), {"f": len}, TS_TABLE,
         "apply() argument 0 (ts) could not cross the Python boundary: raw timestamp (value=5, unit=Second, "
         "timezone=None) cannot be converted to a Python object"),
        (apply_("f", num("1"), binary("+", name("ts"), num("1"))), {"f": len}, TS_TABLE,
         "apply() argument 1 (expression) evaluation failed: raw timestamp (value=5, unit=Second, "
         "timezone=None) cannot be converted to number during numeric expression"),
        (apply_("f", apply_("g")), {"f": len, "g": raising(KeyError("k"))}, ONE_ROW,
         "apply() argument 0 (apply() result) evaluation failed: KeyError: 'k'"),
        (apply_("f"), {"f": lambda: BadStr()}, ONE_ROW,
         "apply() result conversion failed: RuntimeError: no text"),
        (apply_("f"), {"f": lambda: [1, BadStr()]}, ONE_ROW,
         "apply() result conversion failed: RuntimeError: no text"),
        (apply_("f"), {"f": lambda: date_subclass_with(month=13)}, ONE_ROW,
         "apply() result conversion failed: invalid python date component"),
        (apply_("f"), {"f": lambda: date_subclass_with(year="x")}, ONE_ROW,
         "apply() result conversion failed: TypeError: 'str' object cannot be interpreted as an integer"),
        (apply_("f"), {"f": lambda: datetime_subclass_with(day=30, month=2)}, ONE_ROW,
         "apply() result conversion failed: invalid python datetime date component"),
        (apply_("f"), {"f": lambda: datetime_subclass_with(hour=24)}, ONE_ROW,
         "apply() result conversion failed: invalid python datetime time component"),
        (apply_("f"), {"f": lambda: time_subclass_with(microsecond=1000000)}, ONE_ROW,
         "apply() result conversion failed: invalid python time component"),
    ],
)
def test_apply_failures(expression, registry, table, message):
    assert failure(assign("y", expression), registry=registry, table=table) == message


def test_a_failed_call_leaves_earlier_assignments_alone_and_stops_the_run():
    calls = Recorder()

    def second(x):
        raise ValueError("second row")

    registry = {"f": lambda x: second(x) if x == 2.0 else calls(x)}
    message = failure(assign("y", apply_("f", name("x"))), registry=registry,
                      table=pa.table({"x": [1.0, 2.0, 3.0]}))
    assert message == "ValueError: second row"
    assert calls.calls == [(1.0,)]


class Stop(BaseException):
    pass


@pytest.mark.parametrize(
    "exception",
    [KeyboardInterrupt("ctrl-c"), SystemExit(3), MemoryError("no room"), Stop("not an Exception")],
    ids=lambda e: type(e).__name__,
)
@pytest.mark.parametrize(
    "where_raised",
    ["call", "nested argument", "result conversion", "where statement"],
)
def test_exceptions_that_must_stop_the_run_reach_the_caller_unchanged(exception, where_raised):
    calls = []

    class RaisingStr:
        def __str__(self):
            raise exception

    def f(*arguments):
        calls.append(arguments)
        if len(calls) == 2:
            if where_raised == "result conversion":
                return RaisingStr()
            raise exception
        return 1

    statements = {
        "call": [assign("y", apply_("f", name("x")))],
        "nested argument": [assign("y", apply_("g", text("a"), apply_("f", name("x"))))],
        "result conversion": [assign("y", apply_("f", name("x")))],
        "where statement": [where(binary("==", apply_("f", name("x")), num("1"))), assign("y", num("1"))],
    }[where_raised]
    with pytest.raises(type(exception)) as info:
        run(*statements, registry={"f": f, "g": lambda *a: 0}, table=pa.table({"x": [1.0, 2.0, 3.0]}))
    assert info.value is exception
    assert len(calls) == 2, "the run stops at the row that raised"


# ------------------------------------------------------- reference counts


def holders(container, index):
    """How many references hold container[index], the container's included."""
    return sys.getrefcount(container[index]) - 1


def test_no_reference_to_arguments_results_or_callables_is_kept():
    rows = 500
    table = pa.table({
        "x": pa.array([i + 0.5 for i in range(rows)]),
        "s": pa.array([f"text value number {i}" for i in range(rows)]),
        "d": pa.array([datetime.date(2024, 1, 1) + datetime.timedelta(days=i) for i in range(rows)]),
    })
    kept = []
    text_result = "a result text that is long enough"
    list_result = [1.5, "b"]
    dict_result = {"k": 2.5}
    results = [text_result, list_result, dict_result]

    def keep(*arguments):
        kept.append(arguments)
        return results[len(kept) % 3]

    def constant(x):
        return 1

    before = [sys.getrefcount(o) for o in (keep, text_result, list_result, dict_result)]
    out = output_tables(
        run(assign("y", call("cat", apply_("keep", name("x"), name("s"), name("d")))),
            assign("z", apply_("ok", name("x"))),
            registry={"keep": keep, "ok": constant}, table=table)
    )["out"]
    assert out.num_rows == rows
    after = [sys.getrefcount(o) for o in (keep, text_result, list_result, dict_result)]
    assert after == before
    # Each argument tuple is held by the list kept here alone, and each
    # argument by its tuple alone.
    assert {holders(kept, i) for i in range(rows)} == {1}
    assert {holders(arguments, j) for arguments in kept for j in range(3)} == {1}


def test_references_are_released_when_calls_fail():
    argument_seen = []
    result = ["kept", BadStr()]

    def fails_in_conversion(x):
        argument_seen.append(x)
        return result

    before = sys.getrefcount(result)
    assert failure(assign("y", apply_("f", name("x"))), registry={"f": fails_in_conversion}) == \
        "apply() result conversion failed: RuntimeError: no text"
    assert sys.getrefcount(result) == before
    assert holders(argument_seen, 0) == 1

    error = ValueError("bad")
    before = sys.getrefcount(error)
    assert failure(assign("y", apply_("f", name("x"))), registry={"f": raising(error)}) == "ValueError: bad"
    # The traceback Python attached refers back to the error through the
    # raising frame; without it, nothing else holds the error.
    error.__traceback__ = None
    assert sys.getrefcount(error) == before
