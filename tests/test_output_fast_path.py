"""Plain output columns are built by the engine from the buffers the rows
were appended into, whenever that gives the array pyarrow.array would build
from the columns' Python values; every other plain column is converted value
by value and built by pyarrow.array.

The reference here is pyarrow.array of the Python values the rules give,
computed independently, typed as the plan's type expectation names (or
inferred without one). The plans vary: no expectations, "dynamic", the names
a front end writes, pyarrow's aliases for the same types, and types that
differ from the values' own, which only the per-value conversion builds."""

import datetime
import math
import random
import struct
import tracemalloc

import pyarrow as pa
import pytest

from typed_program import (
    assign,
    binary,
    else_,
    execute,
    execution_plan,
    if_,
    name,
    num,
    only_diagnostic,
    output_tables,
    simple_program,
)

EXPORT_PREFIX = "Kovra native runtime failed to export output streams: "


def export(prog, table, types=None):
    """The exported table, or the export's message when it fails. types maps
    output columns to their type expectations."""
    handoff = {"type_expectations_by_target": {"out": types}} if types else None
    result = execute(prog, {"a": table}, plan=execution_plan(output_handoff=handoff))
    if "output_streams" in result:
        return output_tables(result)["out"]
    record = only_diagnostic(result)
    assert record["message"].startswith(EXPORT_PREFIX), record
    return record["message"][len(EXPORT_PREFIX):]


def cells(column):
    """A column's values, floats as their bits: 0.0 and -0.0 differ, NaN
    equals NaN."""
    values = column.to_pylist()
    if pa.types.is_floating(column.type):
        size = column.type.bit_width // 8
        return [None if v is None else struct.pack("<d" if size == 8 else "<f", v).hex() for v in values]
    return values


def assert_same_column(got, expected, label):
    assert got.type == expected.type, f"{label}: type {got.type}, expected {expected.type}"
    got_cells, expected_cells = cells(got), cells(expected)
    for row, (g, e) in enumerate(zip(got_cells, expected_cells)):
        assert g == e, f"{label} row {row}: {got[row]!r}, expected {expected[row]!r}"
    assert len(got_cells) == len(expected_cells), label


def expected_type(expectation):
    """The type an expectation names, as the rules resolve it; None leaves
    the type to pyarrow's inference."""
    if expectation is None or expectation == "dynamic" or "<" in expectation:
        return None
    named = {"int": pa.int64(), "str": pa.string(), "string": pa.string(), "bool": pa.bool_(),
             "float": pa.float64()}
    if expectation in named:
        return named[expectation]
    if expectation.startswith("decimal128("):
        precision, scale = expectation[len("decimal128("):-1].split(",")
        return pa.decimal128(int(precision), int(scale))
    return pa.type_for_alias(expectation)


# ------------------------------------------------------------------ the rules


def round_half_away(value):
    whole = math.floor(abs(value))
    if abs(value) - whole >= 0.5:
        whole += 1
    return math.copysign(whole, value)


def snap(value):
    """A number as the export writes it: the shortest of 0 to 13 decimals
    within max(|x|, 1) * 1e-12 of it, negative zero as 0.0."""
    if math.isnan(value) or math.isinf(value):
        return value
    tolerance = max(abs(value), 1.0) * 1e-12
    for k in range(14):
        scale = float(10**k)
        candidate = round_half_away(value * scale) / scale
        if abs(value - candidate) <= tolerance:
            return 0.0 if candidate == 0 else candidate
    return 0.0 if value == 0 else value


# ------------------------------------------------------------ random columns

INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1
SPECIAL_FLOATS = [math.nan, math.inf, -math.inf, -0.0, 0.0, 2.5, -2.5, 0.5, -0.5, 1e-15, -1e-15,
                  0.49999999999999994, 0.1 + 0.2, 1e-12, 2.0**53 + 2, 5e-324, 1.7976931348623157e308]
TEXT_PIECES = ["", "a", "Z", " ", "é", "ß", "中", "😀", "\u0000", "x" * 30]
FIRST_DATE, LAST_DATE = datetime.date(1, 1, 1), datetime.date(9999, 12, 31)


def random_float(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return rng.uniform(-1e3, 1e3)
    if kind == 1:  # short decimals with arithmetic noise, as 0.1 + 0.2
        return rng.randrange(-999, 999) / 10 ** rng.randrange(4) + rng.randrange(-99, 99) / 100
    if kind == 2:  # short decimals nudged by a little more or less than the tolerance
        value = round(rng.uniform(-1e4, 1e4), rng.randrange(8))
        return value + rng.choice([1, -1]) * max(abs(value), 1.0) * rng.choice([1e-13, 9e-13, 2e-12, 1e-11])
    if kind == 3:
        return rng.uniform(-1, 1) * 10.0 ** rng.randrange(12, 308)
    if kind == 4:
        return rng.uniform(-1, 1) * 10.0 ** -rng.randrange(10, 320)
    return rng.choice(SPECIAL_FLOATS)


def random_int(rng):
    kind = rng.randrange(3)
    if kind == 0:
        return rng.choice([INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX - 1, 0, -1, 1])
    if kind == 1:
        return rng.randrange(INT64_MIN, INT64_MAX + 1)
    return rng.randrange(-1000, 1000)


def random_text(rng):
    return "".join(rng.choice(TEXT_PIECES) for _ in range(rng.randrange(4)))


def random_date(rng):
    kind = rng.randrange(3)
    if kind == 0:
        return FIRST_DATE + datetime.timedelta(days=rng.randrange(800))
    if kind == 1:
        return LAST_DATE - datetime.timedelta(days=rng.randrange(800))
    return datetime.date.fromordinal(rng.randrange(FIRST_DATE.toordinal(), LAST_DATE.toordinal() + 1))


def with_nulls(rng, rows, make):
    return [None if rng.random() < 0.15 else make(rng) for _ in range(rows)]


def random_table(seed, rows):
    rng = random.Random(seed)
    return pa.table({
        "f": pa.array(with_nulls(rng, rows, random_float), pa.float64()),
        "i": pa.array(with_nulls(rng, rows, random_int), pa.int64()),
        "u": pa.array(with_nulls(rng, rows, lambda r: r.randrange(0, INT64_MAX + 1)), pa.uint64()),
        "s": pa.array(with_nulls(rng, rows, random_text), pa.string()),
        "b": pa.array(with_nulls(rng, rows, lambda r: r.random() < 0.5), pa.bool_()),
        "d": pa.array(with_nulls(rng, rows, random_date), pa.date32()),
    })


# The product g = f * 3 brings fresh arithmetic noise (0.1 * 3 is not 0.3).
TRIPLED = simple_program(assign("g", binary("*", name("f"), num("3"))))
COLUMNS = ["f", "i", "u", "s", "b", "d", "g"]


def python_values(table):
    """Each exported column's Python values, as the rules give them."""
    f = table.column("f").to_pylist()
    values = {column: table.column(column).to_pylist() for column in ("i", "u", "s", "b", "d")}
    values["f"] = [None if v is None else snap(v) for v in f]
    values["g"] = [None if v is None else snap(v * 3) for v in f]
    return values


PLANS = {
    "no expectations": None,
    "dynamic": {column: "dynamic" for column in COLUMNS},
    "front end names": {"f": "float", "i": "int", "u": "int", "s": "str", "b": "bool", "d": "date32[day]",
                        "g": "float"},
    "aliases": {"f": "double", "i": "int64", "u": "uint64", "s": "utf8", "b": "boolean", "d": "date32",
                "g": "float64"},
    # Types the values do not have: only the per-value conversion builds these.
    "converted": {"f": "float32", "i": "decimal128(38, 0)", "u": "decimal128(20, 0)", "s": "large_string",
                  "b": "bool", "d": "date64", "g": "halffloat"},
}


@pytest.mark.parametrize("plan", PLANS)
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_columns_export_as_pyarrow_builds_their_python_values(seed, plan):
    table = random_table(seed, rows=400)
    types = PLANS[plan]
    out = export(TRIPLED, table, types)
    assert not isinstance(out, str), out
    assert out.schema.names == COLUMNS
    for column, values in python_values(table).items():
        wanted = expected_type(types[column]) if types else None
        expected = pa.array(values) if wanted is None else pa.array(values, type=wanted)
        assert_same_column(out.column(column).combine_chunks(), expected, f"{plan}: {column}")
    if plan in ("no expectations", "dynamic", "front end names"):
        assert [field.type for field in out.schema] == [
            pa.float64(), pa.int64(), pa.int64(), pa.string(), pa.bool_(), pa.date32(), pa.float64()]


@pytest.mark.parametrize("plan", ["no expectations", "front end names"])
@pytest.mark.parametrize("rows", [0, 1])
def test_columns_of_no_rows_or_only_nulls_keep_their_source_types(rows, plan):
    """Empty and all-missing columns are typed by their source field before
    anything else is considered; a computed one by its expectation, else
    pyarrow infers null."""
    table = random_table(seed=0, rows=1).slice(0, 0)
    if rows:
        table = pa.table({c: pa.nulls(rows, table.schema.field(c).type) for c in table.column_names})
    out = export(TRIPLED, table, PLANS[plan])
    assert out.schema.remove(6) == table.schema
    assert out.schema.field("g").type == (pa.null() if plan == "no expectations" else pa.float64())
    assert out.num_rows == rows
    assert out.column("g").null_count == rows


def date_days(*days):
    return pa.array(list(days), pa.int32()).cast(pa.date32())


MIXED = simple_program(if_(name("b"), then=assign("y", name("i"))), else_(assign("y", name("f"))))
OUT_OF_RANGE_DATE = "ValueError: year {} is out of range"
UINT64_MAX = 2**64 - 1


@pytest.mark.parametrize("plan", ["no expectations", "dynamic"])
@pytest.mark.parametrize(
    "label, prog, table, column, expected",
    [
        ("integers and numbers", MIXED,
         pa.table({"b": [True, False, None], "i": [7, 8, 9], "f": [2.5, 0.1 + 0.2, -0.0]}),
         "y", pa.array([7.0, 0.3, 0.0])),
        ("unsigned integers beyond the int64 maximum", simple_program(),
         pa.table({"u": pa.array([1, None, 2**63, UINT64_MAX, 0], pa.uint64())}),
         "u", pa.array([1, None, 2**63, UINT64_MAX, 0], pa.uint64())),
        ("negative integers and integers beyond the int64 maximum", MIXED,
         pa.table({"b": [True, False], "i": [-1, 2], "f": pa.array([0, UINT64_MAX], pa.uint64())}),
         "y", "output column 'y' mixes negative integers with integers above the int64 maximum, which no Arrow "
              "integer type holds together"),
        ("a date after 9999-12-31", simple_program(),
         pa.table({"d": date_days(0, None, (LAST_DATE - datetime.date(1970, 1, 1)).days + 1)}),
         "d", OUT_OF_RANGE_DATE.format(10000)),
        ("a date before 0001-01-01", simple_program(),
         pa.table({"d": date_days((FIRST_DATE - datetime.date(1970, 1, 1)).days - 1, 0)}),
         "d", OUT_OF_RANGE_DATE.format(0)),
    ],
)
def test_columns_the_buffers_alone_cannot_settle(label, prog, table, column, expected, plan):
    out = export(prog, table, {column: "dynamic"} if plan == "dynamic" else None)
    if isinstance(expected, str):
        assert out == expected
        return
    assert not isinstance(out, str), out
    assert_same_column(out.column(column).combine_chunks(), expected, label)


@pytest.mark.parametrize(
    "expectation, expected",
    [
        (None, pa.array([0, UINT64_MAX, None], pa.uint64())),
        ("uint64", pa.array([0, UINT64_MAX, None], pa.uint64())),
        ("decimal128(20, 0)", pa.array([0, UINT64_MAX, None], pa.decimal128(20, 0))),
        ("int", "failed to build typed Arrow array for 'u': OverflowError: Python int too large to convert to C long"),
    ],
)
def test_unsigned_integers_pass_through_whole(expectation, expected):
    table = pa.table({"u": pa.array([0, UINT64_MAX, None], pa.uint64())})
    out = export(simple_program(), table, {"u": expectation} if expectation else None)
    if isinstance(expected, str):
        assert out == expected
        return
    assert not isinstance(out, str), out
    assert out.schema.field("u").type == expected.type
    assert out.column("u").combine_chunks().equals(expected)


def traced_python_peak(prog, table, types=None):
    """The most memory Python objects held during a run beyond the start."""
    export(prog, table, types)  # first-use imports and caches are not the run's
    tracemalloc.start()
    try:
        export(prog, table, types)
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


ROWS = 50_000
COLUMN_VALUES = {
    "float": [i * 0.25 for i in range(ROWS)],
    "int": list(range(-ROWS, ROWS, 2)),
    "str": [str(i) for i in range(ROWS)],
    "bool": [i % 3 == 0 for i in range(ROWS)],
    "date32[day]": [datetime.date(2000, 1, 1) + datetime.timedelta(days=i % 1000) for i in range(ROWS)],
    "timestamp[ms, tz=UTC]": pa.array(range(ROWS), pa.timestamp("ms", tz="UTC")),
}


@pytest.mark.parametrize("typed", [False, True], ids=["inferred", "expected"])
@pytest.mark.parametrize("kind", COLUMN_VALUES)
def test_the_engine_builds_plain_columns_without_a_python_object_per_value(kind, typed):
    """The per-value conversion holds a list of ROWS objects (8 bytes a row
    for the list alone); the engine's own build holds a few objects per
    column, whatever the row count, with or without a type expectation that
    names the values' own type."""
    table = pa.table({"x": COLUMN_VALUES[kind]})
    assert traced_python_peak(simple_program(), table, {"x": kind} if typed else None) < ROWS


def test_a_type_the_values_do_not_have_costs_the_per_value_conversion():
    table = pa.table({"x": COLUMN_VALUES["float"]})
    assert traced_python_peak(simple_program(), table, {"x": "float32"}) > 8 * ROWS
