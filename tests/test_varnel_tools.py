"""varnel_tools: run() over inputs from every Arrow producer, outputs read by
pyarrow, polars and DuckDB, and RunError for a run that ends with a diagnostic."""

import duckdb
import pyarrow as pa
import pytest

import varnel_native
import varnel_tools
from typed_program import (
    assign,
    binary,
    name,
    num,
    row_loop_plan,
    simple_program,
    text,
    to_json,
)

# DATA out; SET a; y = x * 2; label = s + '!'; RUN;
PROGRAM = simple_program(
    assign("y", binary("*", name("x"), num("2"))),
    assign("label", binary("+", name("s"), text("!"))),
)
ROWS = {"x": [1, 2, 3], "s": ["a", "b", None]}
EXPECTED = [
    {"x": 1, "s": "a", "y": 2.0, "label": "a!"},
    {"x": 2, "s": "b", "y": 4.0, "label": "b!"},
    {"x": 3, "s": None, "y": 6.0, "label": None},
]


def arrow_table():
    return pa.table({"x": pa.array(ROWS["x"], pa.int64()), "s": pa.array(ROWS["s"], pa.string())})


def polars_frame():
    pl = pytest.importorskip("polars")
    return pl.DataFrame(ROWS, schema={"x": pl.Int64, "s": pl.String})


PRODUCERS = {
    "pyarrow Table": arrow_table,
    "pyarrow RecordBatchReader": lambda: pa.RecordBatchReader.from_batches(
        arrow_table().schema, arrow_table().to_batches(max_chunksize=2)
    ),
    "polars to_arrow()": lambda: polars_frame().to_arrow(),
    "DuckDB relation": lambda: duckdb.sql(
        "select * from (values (1::bigint, 'a'), (2, 'b'), (3, null)) t(x, s) order by x"
    ),
}


@pytest.mark.parametrize("producer", PRODUCERS.values(), ids=PRODUCERS.keys())
def test_run_reads_every_arrow_producer(producer):
    tables = varnel_tools.run(PROGRAM, {"a": producer()})
    assert list(tables) == ["out"]
    assert isinstance(tables["out"], pa.Table)
    assert tables["out"].to_pylist() == EXPECTED


def test_run_takes_the_program_as_json_text_too():
    assert varnel_tools.run(to_json(PROGRAM), {"a": arrow_table()})["out"].to_pylist() == EXPECTED


def test_outputs_are_read_by_polars_and_duckdb():
    pl = pytest.importorskip("polars")
    out = varnel_tools.run(PROGRAM, {"a": arrow_table()})["out"]
    assert pl.from_arrow(out).rows(named=True) == EXPECTED
    assert duckdb.from_arrow(out).order("x").project("label").fetchall() == [("a!",), ("b!",), (None,)]


def test_polars_default_string_view_export_is_refused_clearly():
    # polars exports text as utf8 view, which the engine does not read: the
    # run stops at the first read of that column, naming the type.
    frame = polars_frame()
    with pytest.raises(varnel_tools.RunError) as raised:
        varnel_tools.run(PROGRAM, {"a": frame})
    [record] = raised.value.diagnostics
    assert (record["code"], record["location"]) == ("RUNTIME_EXPRESSION_EVALUATION_ERROR", "statement")
    assert record["message"].startswith("Kovra statement execution failed: ")
    assert record["message"].endswith(": unsupported Arrow source column type for native cursor: Utf8View")
    assert raised.value.report == f"error[{record['code']}]: {record['message']} (statement)"
    assert str(raised.value) == raised.value.report


@pytest.mark.parametrize(
    "inputs, options, diagnostic",
    [
        ({}, {},
         {"code": "RUNTIME_SET_INPUT_STREAM_MISSING", "location": "dataset:a",
          "message": "Kovra native runtime requires an input stream for SET source 'a'."}),
        ({"a": pa.table({"x": [1]})}, {"execution_plan": {"row_loop_plan": row_loop_plan(strategy="vector")}},
         {"code": "ROW_LOOP_UNSUPPORTED_PLAN", "location": "row_loop_plan",
          "message": "Native runtime requires the strategy-aware arrow_row_loop/targeted_output_handoff contract."}),
        ({"a": pa.table({"x": [1]})}, {"execution_plan": {"row_loop_plan": row_loop_plan(unsupported_reason="TOO_WIDE")}},
         {"code": "TOO_WIDE", "location": "row_loop_plan",
          "message": "Execution plan indicates row-loop unsupported condition for native runtime."}),
    ],
    ids=["missing input", "plan refused", "plan says unsupported"],
)
def test_a_diagnostic_raises_run_error_with_the_records_and_their_report(inputs, options, diagnostic):
    record = {"code": diagnostic["code"], "severity": "error", "location": diagnostic["location"],
              "message": diagnostic["message"]}
    with pytest.raises(varnel_tools.RunError) as raised:
        varnel_tools.run(PROGRAM, inputs, **options)
    assert raised.value.diagnostics == [record]
    assert raised.value.report == varnel_native.render_diagnostics_vedrin({"diagnostics": [record]})
    assert raised.value.report == f"error[{record['code']}]: {record['message']} ({record['location']})"


def test_options_reach_the_payload():
    # prepared_set needs only the first SET dataset's stream; "none" needs both.
    program = simple_program(source=["a", "b"])
    tables = varnel_tools.run(program, {"a": pa.table({"x": [1]})}, preparation_kind="prepared_set")
    assert tables["out"].to_pylist() == [{"x": 1}]
    with pytest.raises(varnel_tools.RunError, match="SET source 'b'"):
        varnel_tools.run(program, {"a": pa.table({"x": [1]})})


def test_malformed_payload_errors_of_the_engine_pass_through_unchanged():
    with pytest.raises(ValueError, match="^payload.preparation_kind is invalid: Prepared_Set$"):
        varnel_tools.run(PROGRAM, {"a": arrow_table()}, preparation_kind="Prepared_Set")  # type: ignore[arg-type]


def test_an_input_without_an_arrow_stream_is_refused_by_name():
    with pytest.raises(TypeError, match=r"^input 'a' is a list, which does not export an Arrow C stream"):
        varnel_tools.run(PROGRAM, {"a": [1, 2]})  # type: ignore[dict-item]


def test_output_tables_reads_a_result_and_raises_for_diagnostics():
    result = varnel_native.execute_block({
        "native_program_json": to_json(PROGRAM),
        "preparation_kind": "none",
        "input_streams": {"a": arrow_table().__arrow_c_stream__()},
    })
    assert varnel_tools.output_tables(result)["out"].to_pylist() == EXPECTED

    failed = varnel_native.execute_block(
        {"native_program_json": "{", "preparation_kind": "none", "input_streams": {}}
    )
    with pytest.raises(varnel_tools.RunError, match=r"^error\[PARSE_KOVRA_AST_DESERIALIZE_FAILED\]"):
        varnel_tools.output_tables(failed)


def test_the_builders_live_in_the_companion_package():
    import typed_program
    import varnel_tools.typed_program as builders

    assert typed_program.program is builders.program
    assert getattr(typed_program, "_e") is builders._e
