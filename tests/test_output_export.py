"""Output export through execute_block: type expectations, raw temporal
columns, typed null columns, gathered nested columns and the reading of the
plan's output handoff."""

import decimal

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from typed_program import (
    assign,
    binary,
    data,
    else_,
    execute,
    execution_plan,
    if_,
    name,
    num,
    only_diagnostic,
    output,
    program,
    row_loop_plan,
    run,
    set_,
    simple_program,
)

# Output building lives behind the row loop; enable once the loop runs rows.

EXPORT_FAILED = "RUNTIME_KOVRA_NATIVE_EXECUTION_FAILED"
EXPORT_PREFIX = "Kovra native runtime failed to export output streams: "
PLAN_PREFIX = "Kovra output handoff plan resolution failed: "


def handoff(projected=None, renames=None, types=None):
    plan = {}
    if projected is not None:
        plan["projected_columns_by_target"] = projected
    if renames is not None:
        plan["rename_map_by_target"] = renames
    if types is not None:
        plan["type_expectations_by_target"] = types
    return plan


def export_tables(prog, inputs, output_handoff=None):
    """The output tables of a run that must succeed."""
    result = execute(prog, inputs, plan=execution_plan(output_handoff=output_handoff))
    assert list(result) == ["phase_metrics", "output_streams", "diagnostics"], result
    assert result["diagnostics"] == []
    return {
        target: pa.RecordBatchReader._import_from_c_capsule(capsule).read_all()
        for target, capsule in result["output_streams"].items()
    }


def export_failure(prog, inputs, output_handoff=None):
    """The message of a run whose export fails."""
    record = only_diagnostic(execute(prog, inputs, plan=execution_plan(output_handoff=output_handoff)))
    assert (record["code"], record["location"]) == (EXPORT_FAILED, "output_streams"), record
    assert record["message"].startswith(EXPORT_PREFIX), record
    return record["message"][len(EXPORT_PREFIX):]


# ------------------------------------------------------------ type expectations

PARIS_MS = pa.timestamp("ms", tz="Europe/Paris")
STAMPS = pa.array([1_000, None, 86_400_000], PARIS_MS)


@pytest.mark.parametrize(
    "expectation, column, expected_type",
    [
        ("int", pa.array([1, 2]), pa.int64()),
        ("float", pa.array([1.0, 2.5]), pa.float64()),
        ("str", pa.array(["a", None]), pa.string()),
        ("string", pa.array(["a"]), pa.string()),
        ("bool", pa.array([True, False]), pa.bool_()),
        ("int8", pa.array([1, 2]), pa.int8()),
        ("decimal128( 10 , 2 )", pa.array([decimal.Decimal("1.25"), None], pa.decimal128(10, 2)),
         pa.decimal128(10, 2)),
        ("DECIMAL128(12,+3)", pa.array([decimal.Decimal("1.25")], pa.decimal128(10, 2)), pa.decimal128(12, 3)),
        # pyarrow infers the type
        ("dynamic", pa.array([1, None]), pa.int64()),
        ("list<int64>", pa.array(["a"]), pa.string()),
        # temporal expectations type raw temporal columns
        ("timestamp[ms, tz=Europe/Paris]", STAMPS, PARIS_MS),
        ("time64[ns]", pa.array([5, None], pa.time64("ns")), pa.time64("ns")),
    ],
)
def test_type_expectations_type_plain_columns(expectation, column, expected_type):
    tables = export_tables(
        simple_program(),
        {"a": pa.table({"x": column})},
        handoff(projected={"out": ["x"]}, types={"out": {"x": expectation}}),
    )
    out = tables["out"]
    assert out.schema.field("x").type == expected_type
    # Compared as Arrow data: nanosecond times have no Python form.
    assert out.column("x").combine_chunks().equals(column.cast(expected_type))


@pytest.mark.parametrize(
    "expectation, column, message",
    [
        ("decimal128(300, 2)", pa.array([1]),
         "failed to resolve Arrow type alias 'decimal128(300, 2)': ValueError: No type alias for decimal128(300, 2)"),
        ("timestamp[ms, tz=]", STAMPS, "timestamp type has an empty timezone: 'timestamp[ms, tz=]'"),
        ("timestamp[us,tz=UTC]", STAMPS, "unsupported timestamp unit in 'timestamp[us,tz=UTC]'"),
        ("timestamp[u", STAMPS, "invalid timestamp type expectation: 'timestamp[u'"),
        ("time64[ms]", pa.array([1]), "unsupported time64 unit in 'time64[ms]'"),
        ("timestamp[ms]", pa.array([1]), "output column 'x' does not match its temporal type expectation"),
        ("int", STAMPS, "raw temporal output column 'x' has non-temporal type expectation 'int'"),
        ("timestamp[us, tz=Europe/Paris]", STAMPS,
         "output column 'x' contains incompatible temporal values: expected Timestamp { unit: Microsecond, "
         'timezone: Some("Europe/Paris") }, got Timestamp { unit: Millisecond, timezone: Some("Europe/Paris") }'),
        ("timestamp[ms]", STAMPS,
         "output column 'x' contains incompatible temporal values: expected Timestamp { unit: Millisecond, "
         'timezone: None }, got Timestamp { unit: Millisecond, timezone: Some("Europe/Paris") }'),
    ],
)
def test_bad_or_mismatched_type_expectations_fail_the_export(expectation, column, message):
    assert export_failure(
        simple_program(),
        {"a": pa.table({"x": column})},
        handoff(projected={"out": ["x"]}, types={"out": {"x": expectation}}),
    ) == message


def test_raw_temporal_columns_keep_their_arrow_type_without_an_expectation():
    table = pa.table({
        "ts": STAMPS,
        "naive": pa.array([1, 2, 3], pa.timestamp("us")),
        "t": pa.array([5, 6, None], pa.time64("ns")),
    })
    out = export_tables(simple_program(), {"a": table})["out"]
    assert out.schema == table.schema
    assert out.equals(table)


def test_numbers_lose_arithmetic_noise_on_export():
    table = pa.table({"x": [0.1 + 0.2, 1e-15, 2.5, -0.0]})
    out = export_tables(simple_program(), {"a": table})["out"]
    assert out.column("x").to_pylist() == [0.3, 0.0, 2.5, 0.0]


# ------------------------------------------------------------ typed null columns

STRUCT = pa.struct([("a", pa.int64()), ("b", pa.string())])


def nested_table(first, rows, null_every=0):
    return pa.table({
        "id": list(range(first, first + rows)),
        "s": pa.array([None if null_every and i % null_every == 0 else {"a": first + i, "b": f"s{first + i}"}
                       for i in range(rows)], STRUCT),
        "l": pa.array([[first + i] * (i % 3) for i in range(rows)], pa.list_(pa.int64())),
    })


def test_targets_without_rows_get_typed_empty_columns():
    table = nested_table(0, 3)
    prog = program([data("out", "empty", "decl"), set_("a"), output("out"), run()], suppress_implicit_output=True)
    tables = export_tables(
        prog,
        {"a": table},
        handoff(
            projected={"decl": ["renamed", "extra", "floaty"]},
            renames={"decl": {"s": "renamed"}},
            types={"decl": {"floaty": "float"}},
        ),
    )
    assert tables["out"].equals(table)
    assert tables["empty"].schema == table.schema
    assert tables["empty"].num_rows == 0
    decl = tables["decl"]
    assert decl.num_rows == 0
    assert decl.schema.field("renamed").type == STRUCT, "typed by the source column the plan renamed"
    assert decl.schema.field("extra").type == pa.null()
    assert decl.schema.field("floaty").type == pa.float64()


def test_all_missing_columns_keep_their_source_type():
    table = pa.table({"s": pa.array([None, None], STRUCT), "x": pa.array([None, None], pa.int32())})
    out = export_tables(simple_program(), {"a": table})["out"]
    assert out.schema == table.schema
    assert out.column("s").null_count == 2


def test_a_column_the_plan_lists_twice_is_output_twice_with_one_value_per_row():
    out = export_tables(simple_program(), {"a": pa.table({"x": [1, 2]})}, handoff(projected={"out": ["x", "x"]}))["out"]
    assert out.column_names == ["x", "x"]
    assert out.num_rows == 2
    assert [c.to_pylist() for c in out.columns] == [[1, 2], [1, 2]]


# ------------------------------------------------------------ nested columns


def test_nested_columns_of_two_sources_reach_two_targets_as_pyarrow_takes_them(tmp_path):
    # Several row groups per file: the cells live in several batches.
    pq.write_table(nested_table(0, 7, null_every=3), tmp_path / "a.parquet", row_group_size=3)
    pq.write_table(nested_table(100, 5), tmp_path / "b.parquet", row_group_size=2)
    a = pq.read_table(tmp_path / "a.parquet")
    b = pq.read_table(tmp_path / "b.parquet")
    prog = program(
        [
            data("odd_rows", "even_rows"),
            set_("a", "b"),
            assign("k", binary("*", name("_N_"), num("0.5"))),
            if_(binary("==", binary("mod", name("_N_"), num("2")), num("1")), then=output("odd_rows")),
            else_(output("even_rows")),
            run(),
        ],
        suppress_implicit_output=True,
    )
    tables = export_tables(prog, {"a": a, "b": b})
    both = pa.concat_tables([a, b])
    for target, rows in (("odd_rows", range(0, both.num_rows, 2)), ("even_rows", range(1, both.num_rows, 2))):
        out = tables[target]
        expected = both.take(list(rows))
        assert out.column_names == ["id", "s", "l", "k"], target
        assert out.schema.field("s").type == STRUCT
        for column in ("id", "s", "l"):
            assert out.column(column).combine_chunks().equals(expected.column(column).combine_chunks()), (target, column)
        assert out.column("k").to_pylist() == [(row + 1) * 0.5 for row in rows]


def test_a_nested_column_that_also_holds_an_assigned_number_fails_the_export():
    prog = simple_program(if_(binary("==", name("id"), num("1")), then=assign("s", num("5"))))
    assert export_failure(prog, {"a": nested_table(0, 3)}) == (
        "output column 's' mixes source-backed and owned scalar values"
    )


# ------------------------------------------------------------ reading the plan


class RaisingGet:
    def get(self, key):
        raise RuntimeError("boom")


class PlanWithFailingHandoff:
    row_loop_plan = row_loop_plan()

    @property
    def output_handoff_plan(self):
        raise RuntimeError("no handoff")


class Attributes:
    def __init__(self, **values):
        self.__dict__.update(values)


@pytest.mark.parametrize(
    "plan, message",
    [
        (execution_plan(output_handoff=handoff(projected={"out": "x"})),
         "failed to deserialize projected columns for 'out': TypeError: Can't extract `str` to `Vec`"),
        (execution_plan(output_handoff=handoff(projected={"out": ["x", 1]})),
         "failed to deserialize projected columns for 'out': TypeError: 'int' object is not an instance of 'str'"),
        (execution_plan(output_handoff=handoff(renames={"out": ["x"]})),
         "failed to deserialize rename map for 'out': TypeError: 'list' object is not an instance of 'Mapping'"),
        (execution_plan(output_handoff=handoff(types={"out": {"x": 1}})),
         "failed to deserialize type expectations for 'out': TypeError: 'int' object is not an instance of 'str'"),
        (execution_plan(output_handoff=RaisingGet()),
         "failed to read 'projected_columns_by_target' from mapping: RuntimeError: boom"),
        (execution_plan(output_handoff={"projected_columns_by_target": RaisingGet()}),
         "failed to read 'projected_columns_by_target[out]': RuntimeError: boom"),
        (execution_plan(output_handoff={"projected_columns_by_target": 5}),
         "failed to read 'projected_columns_by_target[out]': AttributeError: 'int' object has no attribute 'get'"),
        (PlanWithFailingHandoff(), "failed to read attribute 'output_handoff_plan': RuntimeError: no handoff"),
    ],
)
def test_unreadable_handoff_plans_are_reported(plan, message):
    assert only_diagnostic(execute(simple_program(), {"a": pa.table({"x": [1]})}, plan=plan)) == {
        "code": "ROW_LOOP_UNSUPPORTED_PLAN",
        "severity": "error",
        "location": "output_handoff_plan",
        "message": PLAN_PREFIX + message,
    }


@pytest.mark.parametrize(
    "plan",
    [
        execution_plan(),
        execution_plan(output_handoff={}),
        {"row_loop_plan": row_loop_plan(), "output_handoff_plan": None},
        execution_plan(output_handoff={"projected_columns_by_target": None}),
        execution_plan(output_handoff={"projected_columns_by_target": {"out": None}}),
        Attributes(row_loop_plan=row_loop_plan()),
    ],
)
def test_without_declared_columns_targets_follow_the_rows(plan):
    result = execute(simple_program(), {"a": pa.table({"x": [1], "y": ["a"]})}, plan=plan)
    assert result["diagnostics"] == []
    out = pa.RecordBatchReader._import_from_c_capsule(result["output_streams"]["out"]).read_all()
    assert out.column_names == ["x", "y"]


def test_plans_may_be_objects_with_attributes_or_get_methods():
    handoff_object = Attributes(projected_columns_by_target={"out": ["y"]})
    plan = Attributes(row_loop_plan=row_loop_plan(), output_handoff_plan=handoff_object)
    result = execute(simple_program(), {"a": pa.table({"x": [1], "y": ["a"]})}, plan=plan)
    out = pa.RecordBatchReader._import_from_c_capsule(result["output_streams"]["out"]).read_all()
    assert out.column_names == ["y"]
