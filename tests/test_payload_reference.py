"""The examples of docs/payload.md are what the engine accepts: every JSON
example, put in its place in a payload, decodes, validates and lowers, and the
examples that show a result show the engine's own."""

import json
import pathlib
import re

import pyarrow as pa
import pytest

import varnel_native
from typed_program import (
    data,
    execute,
    only_diagnostic,
    options,
    output_tables,
    program,
    run,
    set_,
    simple_program,
    span,
    statement,
)

REFERENCE = pathlib.Path(__file__).resolve().parent.parent / "docs" / "payload.md"
PEOPLE = pa.table({"name": ["Ada", None], "age": [36, 15], "flag": [False, True], "code": ["x1", "y2"],
                   "first": ["A", "B"], "last": ["L", "M"], "q": [1, 2], "amount": [1.5, 2.5], "n": [2, 1]})


def examples():
    """(info words, JSON value) of every fenced example tagged "json <kind>"."""
    text = REFERENCE.read_text()
    found = []
    for info, body in re.findall(r"```json (\w+[^\n]*)\n(.*?)```", text, re.S):
        body = re.sub(r"(:\s*)S(?=\s*[,}\]])", r"\1" + json.dumps(span()), body)
        found.append((info.split(), json.loads(body)))
    return found


EXAMPLES = examples()


def by_kind(kind):
    return [pytest.param(words[1:], value, id=" ".join(words[:2])) for words, value in EXAMPLES if words[0] == kind]


def test_the_reference_has_examples_of_every_kind():
    kinds = {words[0] for words, _ in EXAMPLES}
    assert kinds == {"program", "span", "statement", "expression", "where", "plan", "diagnostic"}


def assert_decodes(result):
    codes = [record["code"] for record in result["diagnostics"]]
    assert "PARSE_KOVRA_AST_DESERIALIZE_FAILED" not in codes, result


@pytest.mark.parametrize("words, root", by_kind("program"))
def test_program_example_decodes(words, root):
    # It has no SET statement, which is the first thing checked after decoding.
    result = varnel_native.execute_block({"native_program_json": json.dumps(root)})
    assert only_diagnostic(result)["code"] == "RUNTIME_SET_DATASET_NOT_FOUND"


@pytest.mark.parametrize("words, value", by_kind("span"))
def test_span_example_decodes(words, value):
    assert_decodes(execute(simple_program(statement("RUN", {"tag": "run"}, span_=value)), {"a": PEOPLE}))


@pytest.mark.parametrize("words, payload", by_kind("statement"))
def test_statement_example_decodes(words, payload):
    [kind] = words
    prog = program([data("out"), set_("a"), statement(kind, payload), run()])
    assert_decodes(execute(prog, {"a": PEOPLE}))


def test_the_deferred_where_example_reports_what_the_reference_says():
    [payload] = [value for words, value in EXAMPLES if words == ["statement", "WHERE"]]
    prog = program([data("out"), set_("a"), statement("WHERE", payload, display_text=payload["display_text"]), run()])
    assert only_diagnostic(execute(prog, {"a": PEOPLE})) == {
        "code": "RUNTIME_OPERATOR_NOT_SUPPORTED", "severity": "error", "location": "where",
        "message": "Unsupported operator in expression 'where name ~ 'A';': the ~ operator",
    }


@pytest.mark.parametrize("words, expression", by_kind("expression"))
def test_expression_example_evaluates(words, expression):
    prog = simple_program(statement("ASSIGN", {"tag": "assign", "target": {"tag": "name", "name": "y", "span": span()},
                                               "value": expression}))
    assert_decodes(execute(prog, {"a": PEOPLE}))


@pytest.mark.parametrize("words, tree", by_kind("where"))
def test_where_example_filters_an_output_target(words, tree):
    prog = simple_program(effective_output_options={"out": options(where=tree)})
    assert output_tables(execute(prog, {"a": PEOPLE}))["out"].column("name").to_pylist() == ["Ada"]


@pytest.mark.parametrize("words, plan", by_kind("plan"))
def test_plan_example_passes_the_contract_and_shapes_the_output(words, plan):
    tables = output_tables(execute(simple_program(), {"a": PEOPLE}, plan=plan))
    assert tables["out"].column_names == ["name", "age"]
    assert tables["out"].schema.field("age").type == pa.int64()


@pytest.mark.parametrize("code", re.findall(r"```python\n(.*?)```", REFERENCE.read_text(), re.S))
def test_python_example_runs(code):
    if "polars" in code:
        pytest.importorskip("polars")
    exec(compile(code, str(REFERENCE), "exec"), {})


@pytest.mark.parametrize("words, record", by_kind("diagnostic"))
def test_diagnostic_example_is_the_engines_record(words, record):
    assert only_diagnostic(execute(simple_program(source="people"), {})) == record
