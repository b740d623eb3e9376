"""The benchmark programs (bench/programs.py) compute the same rows on the
engine, the pure-Python row loop and DuckDB, on small inputs that hold group
boundaries, missing values and rows that are filtered out."""

import pathlib
import sys

import pyarrow as pa
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

from bench import runners  # noqa: E402
from bench.compare import table_differences  # noqa: E402
from bench.programs import P1, P2, P3, P4, P5, PROGRAMS  # noqa: E402

SMALL_ROWS = 300
# A few rows: targets that receive nothing, one BY group, FIRSTOBS= near the end.
TINY_ROWS = 3


def engine_outputs(program, rows, typed_outputs=True):
    import varnel_native

    plan = runners.execution_plan_for(program, typed_outputs)
    run = runners.run_engine(varnel_native, runners.typed_program_json(program, rows), program.inputs(rows), plan,
                             program.apply_registry)
    return run.outputs


def differences(engine, other, label):
    assert sorted(engine) == sorted(other), f"output targets: engine {sorted(engine)}, {label} {sorted(other)}"
    found = {target: table_differences(engine[target], other[target], "engine", label) for target in engine}
    return {target: problems for target, problems in found.items() if problems}


by_key = pytest.mark.parametrize("program", PROGRAMS, ids=lambda p: f"{p.key}-{p.title}")


@by_key
@pytest.mark.parametrize("rows", [SMALL_ROWS, TINY_ROWS])
def test_python_loop_computes_the_engine_rows(program, rows):
    outputs = engine_outputs(program, rows)
    assert differences(outputs, runners.run_python(program, program.inputs(rows), rows), "python") == {}


@by_key
@pytest.mark.parametrize("rows", [SMALL_ROWS, TINY_ROWS])
@pytest.mark.third_party_native
def test_duckdb_computes_the_engine_rows(program, rows):
    duckdb = pytest.importorskip("duckdb", reason="pip install -r requirements-dev.txt")
    outputs = engine_outputs(program, rows)
    assert differences(outputs, runners.run_duckdb(duckdb, program.sql(rows), program.inputs(rows)), "duckdb") == {}


@by_key
def test_engine_infers_the_same_column_types_without_type_expectations(program):
    # Every output column holds values at this size, so inference needs no help.
    outputs = engine_outputs(program, SMALL_ROWS, typed_outputs=False)
    assert differences(outputs, runners.run_python(program, program.inputs(SMALL_ROWS), SMALL_ROWS), "python") == {}


def _column(table, name):
    return table.column(name).to_pylist()


def _pairs(values):
    return set(zip(values, values[1:]))


def _group_sizes(inputs):
    keys = _column(inputs["sales"], "key")
    return [keys.count(key) for key in sorted(set(keys))]


def _groups_without_amount(inputs):
    table = inputs["sales"]
    keys, amounts = _column(table, "key"), _column(table, "amount")
    return {key for key in keys} - {key for key, amount in zip(keys, amounts) if amount is not None}


# What the small inputs must contain for the comparisons above to mean something.
EDGES = [
    (P1, "qty and discount are missing in some rows",
     lambda i, o: None in _column(i["lines"], "qty") and None in _column(i["lines"], "discount")),
    (P1, "a missing net takes the IF branch (missing < 500)",
     lambda i, o: any(net is None for net in _column(o["p1"], "net"))),
    (P1, "both branches of the IF run",
     lambda i, o: any(n is not None and n < 500 for n in _column(o["p1"], "net"))
     and any(n is not None and n >= 500 for n in _column(o["p1"], "net"))),
    (P2, "the WHERE statement removes rows and keeps a missing city",
     lambda i, o: o["p2"].num_rows < i["people"].num_rows and None in _column(o["p2"], "city")),
    (P2, "last names sort on both sides of 'M', non-ASCII ones included",
     lambda i, o: {"A-L", "M-Z"} <= set(_column(o["p2"], "half"))
     and any(not name.isascii() for name in _column(o["p2"], "last"))),
    (P2, "the greeting takes both branches",
     lambda i, o: any(g.startswith("Dear ") for g in _column(o["p2"], "greeting"))),
    (P2, "note is assigned on some rows and missing on the row after one of them",
     lambda i, o: ("west", None) in _pairs(_column(o["p2"], "note"))),
    (P3, "groups of one row and of several rows", lambda i, o: {1} < set(_group_sizes(i))),
    (P3, "a group without any amount", lambda i, o: bool(_groups_without_amount(i))),
    (P4, "WHERE= rejects some north rows and keeps others",
     lambda i, o: 0 < o["big"].num_rows < _column(i["orders"], "region").count("north")),
    (P4, "missing amounts and regions reach the targets",
     lambda i, o: None in _column(o["rest"], "value") and None in _column(i["orders"], "region")),
    (P5, "a missing name, names padded with blanks and non-ASCII names",
     lambda i, o: None in _column(i["items"], "name")
     and any(n and n != n.strip() for n in _column(i["items"], "name"))
     and any(n and not n.isascii() for n in _column(o["p5"], "shout"))),
    (P5, "codes without '-' and codes whose '-' is at a different byte than character",
     lambda i, o: 0.0 in _column(o["p5"], "dash")
     and any(not c.isascii() and "-" in c for c in _column(i["items"], "code"))),
    (P5, "rows with all measurements missing, with some and with none",
     lambda i, o: None in _column(o["p5"], "top") and 0.0 in _column(o["p5"], "total")
     and any(t is not None for t in _column(o["p5"], "top"))),
    (P5, "a missing amount (round reads it as 0) and amounts rounding both ways",
     lambda i, o: None in _column(i["items"], "amount")
     and any(a is not None and a < 0 for a in _column(i["items"], "amount"))),
]


@pytest.mark.parametrize("program, edge, holds", EDGES, ids=[f"{p.key}: {edge}" for p, edge, _ in EDGES])
def test_small_inputs_hold_the_edge_cases(program, edge, holds):
    inputs = program.inputs(SMALL_ROWS)
    assert holds(inputs, runners.run_python(program, inputs, SMALL_ROWS)), edge


BASE = pa.table({"id": pa.array([1, 2, 3], pa.int64()), "x": [1.0, None, 3.0], "s": ["a", "b", None]})


@pytest.mark.parametrize(
    "changed, expected",
    [
        (BASE.set_column(1, "x", pa.array([1.0 + 1e-12, None, 3.0])), []),
        (BASE.set_column(2, "s", pa.array(["a", "b", None], pa.large_string())), []),
        (BASE.set_column(1, "x", pa.array([1.0, None, 3.001])),
         ["column 'x' differs in 1 row(s); first at row 2: expected 3.0, actual 3.001"]),
        (BASE.set_column(1, "x", pa.array([1.0, 0.0, 3.0])),
         ["column 'x' differs in 1 row(s); first at row 1: expected None, actual 0.0"]),
        (BASE.set_column(2, "s", pa.array(["a", "b", ""])),
         ["column 's' differs in 1 row(s); first at row 2: expected None, actual ''"]),
        (BASE.set_column(0, "id", pa.array([1.0, 2.0, 3.0])),
         ["column 'id' has type int64 in expected, double in actual"]),
        (BASE.select(["x", "id", "s"]),
         ["columns differ: expected ['id', 'x', 's'], actual ['x', 'id', 's']"]),
        (BASE.slice(0, 2), ["row counts differ: expected 3, actual 2"]),
    ],
)
def test_the_comparison_reports_what_differs(changed, expected):
    assert table_differences(BASE, changed) == expected
