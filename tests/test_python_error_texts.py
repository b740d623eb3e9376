"""Every place where a Python failure becomes message text renders it the
same way: the exception's type name (module-qualified unless built in),
": " and its message, as Python itself displays it. Binding-layer
conversion errors are TypeErrors like any other."""

import pyarrow as pa
import pytest

from typed_program import (
    assign,
    call,
    execution_plan,
    execute,
    name,
    only_diagnostic,
    payload,
    row_loop_plan,
    simple_program,
    text,
)

import varnel_native

PROGRAM = simple_program(assign("y", call("apply", text("f"), name("x"))))
TABLE = pa.table({"x": [1.0]})


class PlanError(Exception):
    pass


class RaisingPlan:
    def __getattr__(self, key):
        raise PlanError(f"cannot read {key}")


class NoText:
    def __str__(self):
        raise RuntimeError("no text")


def fail_with(exception):
    def f(*arguments):
        raise exception

    return f


def handoff_projected(columns):
    return execution_plan(output_handoff={"projected_columns_by_target": {"out": columns}})


# (payload changes, how the failure surfaces, the text after the site's own prefix)
SITES = [
    ({"native_program_json": 7}, "diagnostic",
     "Kovra native parser/runtime failed to deserialize AST payload: payload.native_program_json must be a "
     "string: TypeError: 'int' object is not an instance of 'str'"),
    ({"execution_plan": execution_plan(row_loop_plan(cursor_kind=5))}, ValueError,
     "failed to parse plan field 'cursor_kind' as text: TypeError: 'int' object is not an instance of 'str'"),
    ({"execution_plan": execution_plan(row_loop_plan(source_slot_order="a"))}, ValueError,
     "failed to parse plan field 'source_slot_order' as list[str]: TypeError: Can't extract `str` to `Vec`"),
    ({"execution_plan": RaisingPlan()}, ValueError,
     f"failed to read plan attr 'row_loop_plan': {__name__}.PlanError: cannot read row_loop_plan"),
    ({"execution_plan": handoff_projected(["x", 1])}, "diagnostic",
     "Kovra output handoff plan resolution failed: failed to deserialize projected columns for 'out': "
     "TypeError: 'int' object is not an instance of 'str'"),
    ({"apply_registry": {"f": fail_with(ValueError("bad"))}}, "diagnostic",
     "Kovra statement execution failed: assignment expression failed: 'a': ValueError: bad"),
    ({"apply_registry": {"f": fail_with(PlanError("x"))}}, "diagnostic",
     f"Kovra statement execution failed: assignment expression failed: 'a': {__name__}.PlanError: x"),
    ({"apply_registry": {"f": fail_with(PlanError())}}, "diagnostic",
     f"Kovra statement execution failed: assignment expression failed: 'a': {__name__}.PlanError"),
    ({"apply_registry": {"f": lambda x: NoText()}}, "diagnostic",
     "Kovra statement execution failed: assignment expression failed: 'a': apply() result conversion failed: RuntimeError: no text"),
    ({"format_catalog_payload": {"formats": {"character": {"t": {NoText(): "x"}}}}}, ValueError,
     "RuntimeError: no text"),
]


@pytest.mark.parametrize("changes, surfaces, message", SITES)
def test_python_failures_read_as_python_displays_them(changes, surfaces, message):
    p = payload(PROGRAM, {"a": TABLE}, apply_registry={"f": lambda x: 0})
    p.update(changes)
    if surfaces == "diagnostic":
        assert only_diagnostic(varnel_native.execute_block(p))["message"] == message
    else:
        with pytest.raises(surfaces) as info:
            varnel_native.execute_block(p)
        assert str(info.value) == message


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"preparation_kind": 1}, "'int' object is not an instance of 'str'"),
        ({"apply_registry": {1: len}}, "'int' object is not an instance of 'str'"),
        ({"format_catalog_payload": {"informats": {"g": {"A": "4"}}}}, "must be real number, not str"),
    ],
)
def test_raised_conversion_errors_are_type_errors_with_the_bare_message(changes, message):
    p = payload(PROGRAM, {"a": TABLE})
    p.update(changes)
    with pytest.raises(TypeError) as info:
        varnel_native.execute_block(p)
    assert str(info.value) == message


def test_a_lone_surrogate_in_a_payload_text_raises_its_own_error():
    p = payload(PROGRAM, {"a": TABLE})
    p["preparation_kind"] = "none\ud800"
    with pytest.raises(UnicodeEncodeError):
        varnel_native.execute_block(p)
