"""The row loop end to end: sources read one after the other, automatic
variables, IN=/END=/INDSNAME=, BY flags, RETAIN, the WHERE statement, STOP,
DELETE and implicit output."""

import math

import pyarrow as pa
import pytest

from typed_program import (
    assign,
    binary,
    by,
    data,
    deferred,
    delete,
    do,
    end,
    execute,
    if_,
    missing,
    name,
    num,
    only_diagnostic,
    output_tables,
    program,
    ref,
    retain,
    run,
    set_,
    simple_program,
    stop,
    sum_,
    text,
    where,
)

A = pa.table({"x": [1.0, 2.0]})
B = pa.table({"x": [3.0, 4.0, 5.0]})


def out(result, target="out"):
    return output_tables(result)[target].to_pydict()


def test_two_sources_run_one_after_the_other_with_automatic_variables():
    prog = program([
        data("out"),
        set_(ref("a", in_var="ina"), ref("b", in_var="inb"), end="eof", indsname="src"),
        assign("n", name("_N_")),
        assign("err", name("_ERROR_")),
        assign("fa", name("ina")),
        assign("fb", name("inb")),
        assign("last", name("eof")),
        assign("dataset", name("src")),
        run(),
    ])
    table = out(execute(prog, {"a": A, "b": B}))
    # IN=, END= and INDSNAME= variables are never written as columns.
    assert list(table) == ["x", "n", "err", "fa", "fb", "last", "dataset"]
    assert table["x"] == [1.0, 2.0, 3.0, 4.0, 5.0]
    assert table["n"] == [1.0, 2.0, 3.0, 4.0, 5.0]
    assert table["err"] == [0.0] * 5
    assert table["fa"] == [True, True, False, False, False]
    assert table["fb"] == [False, False, True, True, True]
    assert table["last"] == [False, False, False, False, True]
    assert table["dataset"] == ["a", "a", "b", "b", "b"]


@pytest.mark.parametrize("streams, expected_x", [({"a": A}, [1.0, 2.0]), ({"a": A, "b": B}, [1.0, 2.0, 3.0, 4.0, 5.0])])
def test_prepared_set_reads_later_sources_only_when_present(streams, expected_x):
    prog = simple_program(assign("fb", name("inb")), source=["a", ref("b", in_var="inb")])
    table = out(execute(prog, streams, preparation_kind="prepared_set"))
    assert table["x"] == expected_x
    assert table["fb"] == [False, False] + [True] * (len(expected_x) - 2)


def test_by_flags_are_computed_per_variable_and_end_at_source_boundaries():
    a = pa.table({"k": [1, 1, 2], "j": ["p", "q", "q"]})
    b = pa.table({"k": [2, 2], "j": ["q", "q"]})
    prog = program([
        data("out"), set_("a", "b"), by("k", "j"),
        assign("fk", name("first.k")), assign("lk", name("LAST.k")),
        assign("fj", name("FIRST.j")), assign("lj", name("last.j")),
        run(),
    ])
    table = out(execute(prog, {"a": a, "b": b}))
    assert list(table) == ["k", "j", "fk", "lk", "fj", "lj"]
    assert table["fk"] == [True, False, True, True, False]
    assert table["lk"] == [False, True, True, False, True]
    assert table["fj"] == [True, True, False, True, False]
    assert table["lj"] == [True, False, True, False, True]


def test_where_statement_skips_rows_but_n_still_counts():
    prog = simple_program(where(binary(">", name("x"), num("1"))), assign("n", name("_N_")))
    table = out(execute(prog, {"a": pa.table({"x": [1, 5, 0, 7]})}))
    assert table == {"x": [5, 7], "n": [2.0, 4.0]}


def test_stop_ends_the_loop_after_outputting_its_row():
    prog = simple_program(if_(binary("==", name("_N_"), num("3")), then=stop()))
    table = out(execute(prog, {"a": pa.table({"x": list(range(10))}), "b": B}))
    assert table["x"] == [0, 1, 2]


def test_delete_drops_the_row_and_skips_the_rest_of_its_statements():
    prog = simple_program(
        if_(binary("==", name("x"), num("2")), then=delete()),
        assign("y", binary("*", name("x"), num("10"))),
    )
    table = out(execute(prog, {"a": pa.table({"x": [1, 2, 3]})}))
    assert table == {"x": [1, 3], "y": [10.0, 30.0]}


def test_variables_start_every_row_missing_unless_retained():
    prog = simple_program(
        if_(binary("==", name("_N_"), num("1")), then=assign("seen", num("1"))),
        if_(binary("==", name("_N_"), num("1")), then=assign("kept", num("7"))),
        retain("kept"),
    )
    table = out(execute(prog, {"a": pa.table({"x": [1, 2, 3]})}))
    assert table["seen"] == [1, None, None]
    assert table["kept"] == [7, 7, 7]


def test_retained_source_column_keeps_source_values_and_fills_only_missing_ones():
    prog = simple_program(retain("x"))
    table = out(execute(prog, {"a": pa.table({"x": [1.0, None, 3.0, None]})}))
    assert table["x"] == [1.0, 1.0, 3.0, 3.0]


def test_sum_statement_totals_survive_rows_and_sources():
    prog = simple_program(sum_("total", num("1")), source=["a", "b"])
    table = out(execute(prog, {"a": A, "b": B}))
    assert table["total"] == [1.0, 2.0, 3.0, 4.0, 5.0]


def test_sum_statement_after_a_missing_assignment_restarts_from_zero():
    prog = simple_program(
        if_(binary("==", name("_N_"), num("3")), then=assign("total", missing())),
        sum_("total", num("1")),
        sum_("acc", missing()),
    )
    table = out(execute(prog, {"a": pa.table({"x": [1, 2, 3, 4]})}))
    assert table["total"] == [1.0, 2.0, 1.0, 2.0]
    assert table["acc"] == [0.0, 0.0, 0.0, 0.0]


def test_suppressed_implicit_output_writes_nothing_without_output_statements():
    prog = program([data("out"), set_("a"), run()], suppress_implicit_output=True)
    result = execute(prog, {"a": A})
    assert output_tables(result)["out"].num_rows == 0


def test_deferred_where_statement_reports_its_syntax_summary():
    prog = simple_program(deferred("WHERE", "expression expected", where_syntax_summary="IN list",
                                   display_text="where x in (1, 2);"))
    assert only_diagnostic(execute(prog, {"a": A})) == {
        "code": "RUNTIME_OPERATOR_NOT_SUPPORTED",
        "severity": "error",
        "location": "where",
        "message": "Unsupported operator in expression 'where x in (1, 2);': IN list",
    }


def test_failing_where_condition_reports_its_text():
    condition = binary(">", name("s", span_=None), num("1"))
    statement = where(condition, display_text="where s > 1;")
    # The condition spans characters 6 to 11 of the statement starting at 0.
    statement["payload"]["condition"]["span"] = {**statement["payload"]["condition"]["span"], "start": 6, "end": 11}
    statement["span"] = {**statement["span"], "start": 0, "end": 12}
    prog = simple_program(statement)
    record = only_diagnostic(execute(prog, {"a": pa.table({"s": ["abc"]})}))
    assert record == {
        "code": "RUNTIME_EXPRESSION_EVALUATION_ERROR",
        "severity": "error",
        "location": "where",
        "message": "Kovra WHERE evaluation failed: numeric value required, got 'abc'",
    }


def test_a_source_without_rows_still_shapes_the_output():
    empty = pa.table({"x": pa.array([], pa.float64()), "s": pa.array([], pa.string())})
    result = execute(simple_program(assign("y", num("1"))), {"a": empty})
    table = output_tables(result)["out"]
    assert table.num_rows == 0
    assert table.column_names == ["x", "s", "y"]
    assert table.schema.field("x").type == pa.float64()
    assert table.schema.field("s").type == pa.string()


def test_do_loop_ending_at_the_largest_integer_stops_there():
    # 2**63 - 1024 .. 2**63 - 1 (the end saturates to the largest integer):
    # exactly 1024 iterations, no overflow past the end.
    prog = simple_program(do("i", num("9223372036854774784."), num("9223372036854775807.")),
                          sum_("count", num("1")), end())
    table = out(execute(prog, {"a": pa.table({"x": [1.0]})}))
    assert table["count"] == [1024.0]
    assert table["i"] == [9223372036854775807.0]
