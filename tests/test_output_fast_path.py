"""Plain output columns whose values all have one kind are built by the
engine as Arrow arrays; every other plain column is converted value by value
to Python objects and built by pyarrow.array.

The two ways must give the same column. A "dynamic" type expectation leaves
the type to pyarrow's inference but sends the column through the per-value
conversion, so one program run with and without it must export the same
table; and both must equal pyarrow.array of the Python values the rules
give, computed here independently."""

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


def export(prog, table, per_value=()):
    """The exported table, or the export's message when it fails. Columns
    named in per_value carry a "dynamic" type expectation."""
    handoff = None
    if per_value:
        handoff = {"type_expectations_by_target": {"out": {column: "dynamic" for column in per_value}}}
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
        return [None if v is None else struct.pack("<d", v).hex() for v in values]
    return values


def assert_same_column(got, expected, label):
    assert got.type == expected.type, f"{label}: type {got.type}, expected {expected.type}"
    got_cells, expected_cells = cells(got), cells(expected)
    for row, (g, e) in enumerate(zip(got_cells, expected_cells)):
        assert g == e, f"{label} row {row}: {got[row]!r}, expected {expected[row]!r}"
    assert len(got_cells) == len(expected_cells), label


def assert_both_ways_equal(prog, table, columns):
    """Runs prog with and without the per-value conversion of columns; returns
    the natively built table after checking that the two agree."""
    native = export(prog, table)
    per_value = export(prog, table, per_value=columns)
    assert not isinstance(native, str), native
    assert not isinstance(per_value, str), per_value
    assert native.schema == per_value.schema
    for column in columns:
        assert_same_column(native.column(column).combine_chunks(), per_value.column(column).combine_chunks(),
                           column)
    return native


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


def expected_columns(table):
    """The exported columns as pyarrow infers them from the Python values."""
    f = table.column("f").to_pylist()
    return {
        "f": pa.array([None if v is None else snap(v) for v in f]),
        "i": pa.array(table.column("i").to_pylist()),
        "u": pa.array(table.column("u").to_pylist()),
        "s": pa.array(table.column("s").to_pylist()),
        "b": pa.array(table.column("b").to_pylist()),
        "d": pa.array(table.column("d").to_pylist()),
        "g": pa.array([None if v is None else snap(v * 3) for v in f]),
    }


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_columns_export_alike_both_ways(seed):
    table = random_table(seed, rows=400)
    expected = expected_columns(table)
    native = assert_both_ways_equal(TRIPLED, table, list(expected))
    assert native.schema.names == ["f", "i", "u", "s", "b", "d", "g"]
    assert [native.schema.field(c).type for c in ("f", "i", "u", "s", "b", "d", "g")] == [
        pa.float64(), pa.int64(), pa.int64(), pa.string(), pa.bool_(), pa.date32(), pa.float64()]
    for column, values in expected.items():
        assert_same_column(native.column(column).combine_chunks(), values, column)


@pytest.mark.parametrize("rows", [0, 1])
def test_columns_of_no_rows_or_only_nulls_keep_their_source_types(rows):
    """Empty and all-missing columns are typed by their source field (a
    computed one is left to pyarrow, which infers null) before any fast path
    is considered."""
    table = random_table(seed=0, rows=1).slice(0, 0)
    if rows:
        table = pa.table({c: pa.nulls(rows, table.schema.field(c).type) for c in table.column_names})
    native = assert_both_ways_equal(TRIPLED, table, ["f", "i", "u", "s", "b", "d", "g"])
    assert native.schema.remove(6) == table.schema
    assert native.schema.field("g").type == pa.null()
    assert native.num_rows == rows


def date_days(*days):
    return pa.array(list(days), pa.int32()).cast(pa.date32())


MIXED = simple_program(if_(name("b"), then=assign("y", name("i"))), else_(assign("y", name("f"))))
OUT_OF_RANGE_DATE = "ValueError: year {} is out of range"


@pytest.mark.parametrize(
    "label, prog, table, column, expected",
    [
        ("integers and numbers", MIXED,
         pa.table({"b": [True, False, None], "i": [7, 8, 9], "f": [2.5, 0.1 + 0.2, -0.0]}),
         "y", pa.array([7.0, 0.3, 0.0])),
        ("an unsigned integer above the int64 maximum", simple_program(),
         pa.table({"u": pa.array([1, None, 2**63], pa.uint64())}),
         "u", "failed to build Arrow array for 'u': OverflowError: Python int too large to convert to C long"),
        ("a date after 9999-12-31", simple_program(),
         pa.table({"d": date_days(0, None, (LAST_DATE - datetime.date(1970, 1, 1)).days + 1)}),
         "d", OUT_OF_RANGE_DATE.format(10000)),
        ("a date before 0001-01-01", simple_program(),
         pa.table({"d": date_days((FIRST_DATE - datetime.date(1970, 1, 1)).days - 1, 0)}),
         "d", OUT_OF_RANGE_DATE.format(0)),
    ],
)
def test_columns_outside_the_fast_path_export_as_the_python_values_do(label, prog, table, column, expected):
    native = export(prog, table)
    per_value = export(prog, table, per_value=[column])
    if isinstance(expected, str):
        assert native == per_value == expected
        return
    assert native.equals(per_value), label
    assert_same_column(native.column(column).combine_chunks(), expected, label)


def traced_python_peak(prog, table, per_value=()):
    """The most memory Python objects held during a run beyond the start."""
    export(prog, table, per_value)  # first-use imports and caches are not the run's
    tracemalloc.start()
    try:
        export(prog, table, per_value)
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


ROWS = 50_000


@pytest.mark.parametrize(
    "values",
    [
        [i * 0.25 for i in range(ROWS)],
        list(range(-ROWS, ROWS, 2)),
        [str(i) for i in range(ROWS)],
        [i % 3 == 0 for i in range(ROWS)],
        [datetime.date(2000, 1, 1) + datetime.timedelta(days=i % 1000) for i in range(ROWS)],
    ],
    ids=["float", "int", "str", "bool", "date"],
)
def test_fast_path_makes_no_python_object_per_value(values):
    """The per-value conversion holds a list of ROWS objects (8 bytes a row
    for the list alone); the engine's own build holds a few objects per
    column, whatever the row count."""
    table = pa.table({"x": values})
    assert traced_python_peak(simple_program(), table, per_value=["x"]) > 8 * ROWS
    assert traced_python_peak(simple_program(), table) < ROWS
