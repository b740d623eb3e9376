"""The execute_block payload contract: result shapes, the order in which the
payload is checked, the plan accessors and the strategy contract."""

import pyarrow as pa
import pytest

import varnel_native
from typed_program import (
    execution_plan,
    only_diagnostic,
    payload,
    row_loop_plan,
    simple_program,
)

TABLE = pa.table({"x": [1.0, 2.0]})
PROGRAM = simple_program()

CONTRACT_FAILURE = {
    "code": "ROW_LOOP_UNSUPPORTED_PLAN",
    "severity": "error",
    "location": "row_loop_plan",
    "message": "Native runtime requires the strategy-aware arrow_row_loop/targeted_output_handoff contract.",
}


def run(**fields):
    fields.setdefault("inputs", {"a": TABLE})
    return varnel_native.execute_block(payload(PROGRAM, **fields))


def run_raw(p):
    return varnel_native.execute_block(p)


# ------------------------------------------------------------ result shapes


def test_success_shape_has_metrics_streams_and_no_diagnostics():
    result = run()
    assert list(result) == ["phase_metrics", "output_streams", "diagnostics"]
    metrics = result["phase_metrics"]
    assert list(metrics) == ["input_import_ms", "row_execution_ms", "output_export_ms"]
    assert all(type(v) is float and v >= 0 for v in metrics.values())
    assert result["diagnostics"] == []
    assert isinstance(result["output_streams"], dict)


@pytest.mark.parametrize(
    "program, detail",
    [
        (None, "payload.native_program_json is required"),
        (b"{}", "payload.native_program_json must be a string: TypeError: 'bytes' object is not an instance of 'str'"),
        (7, "payload.native_program_json must be a string: TypeError: 'int' object is not an instance of 'str'"),
    ],
)
def test_unreadable_program_text_is_reported_before_anything_else(program, detail):
    p = {} if program is None else {"native_program_json": program}
    # Nothing else is present: no preparation_kind, no input_streams.
    assert only_diagnostic(run_raw(p)) == {
        "code": "PARSE_KOVRA_AST_DESERIALIZE_FAILED",
        "severity": "error",
        "location": "ast",
        "message": "Kovra native parser/runtime failed to deserialize AST payload: " + detail,
    }


def test_program_value_none_counts_as_present():
    record = only_diagnostic(run_raw({"native_program_json": None}))
    assert record["message"].endswith("must be a string: TypeError: 'NoneType' object is not an instance of 'str'")


# ---------------------------------------------------------- preparation kind


@pytest.mark.parametrize(
    "kind, error, message",
    [
        ("__absent__", ValueError, "payload.preparation_kind is required"),
        ("Prepared_Set", ValueError, "payload.preparation_kind is invalid: Prepared_Set"),
        ("", ValueError, "payload.preparation_kind is invalid: "),
        (None, TypeError, "'NoneType' object is not an instance of 'str'"),
        (1, TypeError, "'int' object is not an instance of 'str'"),
    ],
)
def test_preparation_kind_failures_raise(kind, error, message):
    p = payload(PROGRAM, {"a": TABLE})
    if kind == "__absent__":
        del p["preparation_kind"]
    else:
        p["preparation_kind"] = kind
    with pytest.raises(error) as info:
        run_raw(p)
    assert str(info.value) == message


@pytest.mark.parametrize("kind", ["none", "prepared_set", "prepared_merge"])
def test_each_preparation_kind_is_accepted(kind):
    assert run(preparation_kind=kind)["diagnostics"] == []


# ---------------------------------------------------------- strategy contract


BAD_VALUES = [
    ("mode", "row_loop"),
    ("mode", None),
    ("requested_mode", "KOVRA"),
    ("strategy", "vector"),
    ("engine", "python"),
    ("reason_codes", ["ROW_ONLY_STRATEGY"]),  # belongs to "auto", not "kovra"
    ("reason_codes", ["EXPLICIT_KOVRA_ROW", "EXPLICIT_KOVRA_ROW"]),
    ("reason_codes", []),
    ("where_mode", "post_row_filter"),
    ("rewrite_mode", "frontend_owned"),
    ("cursor_kind", "python_cursor"),
    ("builder_mode", "columnar"),
    ("output_mode", "columnar"),
    ("materialization_policy", "python"),
    ("materialization_policy", None),
]


@pytest.mark.parametrize("key, value", BAD_VALUES)
def test_a_plan_key_off_contract_is_refused(key, value):
    plan = row_loop_plan(**{key: value})
    assert only_diagnostic(run(plan=execution_plan(plan))) == CONTRACT_FAILURE


@pytest.mark.parametrize("key", [k for k in row_loop_plan() if k not in ("source_slot_order", "unsupported_reason")])
def test_an_absent_plan_key_never_matches(key):
    plan = row_loop_plan()
    del plan[key]
    assert only_diagnostic(run(plan=execution_plan(plan))) == CONTRACT_FAILURE


@pytest.mark.parametrize(
    "overrides",
    [
        {"requested_mode": "python", "reason_codes": ["LEGACY_PYTHON_BACKEND_ALIAS"]},
        {"requested_mode": "auto", "reason_codes": ("ROW_ONLY_STRATEGY",)},
        {"requested_mode": "kovra", "reason_codes": ["EXPLICIT_KOVRA_ROW"]},
        {"where_mode": "none", "rewrite_mode": "planner_owned_pending"},
        {"unsupported_reason": "   "},
        {"unsupported_reason": ""},
        {"source_slot_order": ("x",)},
    ],
)
def test_accepted_plan_variants(overrides):
    assert run(plan=execution_plan(row_loop_plan(**overrides)))["diagnostics"] == []


@pytest.mark.parametrize("reason", [" X ", "CUSTOM_REASON", "\tlower case\n"])
def test_unsupported_reason_becomes_the_code_unchanged(reason):
    # The other keys are wrong too: the reason is reported before they are read.
    plan = row_loop_plan(unsupported_reason=reason, mode="other", cursor_kind=5)
    assert only_diagnostic(run(plan=execution_plan(plan))) == {
        "code": reason,
        "severity": "error",
        "location": "row_loop_plan",
        "message": "Execution plan indicates row-loop unsupported condition for native runtime.",
    }


class PlanObject:
    """A plan given as an object with attributes instead of a dict."""

    def __init__(self, **attributes):
        self.__dict__.update(attributes)


class RaisingPlan:
    def __init__(self, error):
        self.error = error

    def __getattr__(self, name):
        if name.startswith("__"):  # leave Python's and pytest's own probes alone
            raise AttributeError(name)
        raise self.error


@pytest.mark.parametrize(
    "plan",
    [
        None,
        "__absent__",
        {},
        {"other": 1},
        PlanObject(),
        RaisingPlan(AttributeError("row_loop_plan")),
    ],
    ids=["none", "absent", "empty-dict", "no-row-loop-key", "object-without-attr", "attribute-error"],
)
def test_plan_without_row_loop_plan_skips_the_contract(plan):
    if plan == "__absent__":
        p = payload(PROGRAM, {"a": TABLE}, plan=None)
    else:
        p = payload(PROGRAM, {"a": TABLE}, plan=plan)
        p["execution_plan"] = plan
    assert run_raw(p)["diagnostics"] == []


def test_row_loop_plan_given_as_objects():
    ok = PlanObject(row_loop_plan=PlanObject(**row_loop_plan()))
    assert run(plan=ok)["diagnostics"] == []
    bad = PlanObject(row_loop_plan=PlanObject(**row_loop_plan(engine="python")))
    assert only_diagnostic(run(plan=bad)) == CONTRACT_FAILURE


def test_row_loop_plan_none_is_checked_and_fails():
    assert only_diagnostic(run(plan={"row_loop_plan": None})) == CONTRACT_FAILURE


def test_prepared_merge_never_reads_the_contract():
    plan = {"row_loop_plan": RaisingPlan(RuntimeError("must not be read"))}
    assert run(preparation_kind="prepared_merge", plan=plan)["diagnostics"] == []
    bad = execution_plan(row_loop_plan(mode="other"))
    assert run(preparation_kind="prepared_merge", plan=bad)["diagnostics"] == []


@pytest.mark.parametrize(
    "plan, message",
    [
        (
            execution_plan(row_loop_plan(source_slot_order="abc")),
            "failed to parse plan field 'source_slot_order' as list[str]: TypeError: Can't extract `str` to `Vec`",
        ),
        (
            execution_plan(row_loop_plan(source_slot_order=[1])),
            "failed to parse plan field 'source_slot_order' as list[str]: TypeError: 'int' object is not an instance of 'str'",
        ),
        (
            execution_plan(row_loop_plan(reason_codes=5)),
            "failed to parse plan field 'reason_codes' as list[str]: TypeError: 'int' object is not an instance of 'Sequence'",
        ),
        (
            # A read failure of a later key raises even though "mode" already
            # breaks the contract: every key is read before any is compared.
            execution_plan(row_loop_plan(mode="other", cursor_kind=5)),
            "failed to parse plan field 'cursor_kind' as text: TypeError: 'int' object is not an instance of 'str'",
        ),
        (
            execution_plan(row_loop_plan(unsupported_reason=3)),
            "failed to parse plan field 'unsupported_reason' as text: TypeError: 'int' object is not an instance of 'str'",
        ),
        (
            {"row_loop_plan": RaisingPlan(RuntimeError("boom"))},
            "failed to read plan attr 'source_slot_order': RuntimeError: boom",
        ),
        (
            RaisingPlan(KeyError("row_loop_plan")),
            "failed to read plan attr 'row_loop_plan': KeyError: 'row_loop_plan'",
        ),
    ],
)
def test_plan_read_failures_raise_value_error(plan, message):
    with pytest.raises(ValueError) as info:
        run(plan=plan)
    assert str(info.value) == message


def test_dict_plan_lookup_failure_names_the_key():
    # A dict whose stored key compares by raising makes the lookup raise.
    class Boom:
        def __hash__(self):
            return hash("row_loop_plan")

        def __eq__(self, other):
            raise RuntimeError("compare failed")

    plan = {Boom(): 1}
    with pytest.raises(ValueError) as info:
        run(plan=plan)
    assert str(info.value) == "failed to read plan key 'row_loop_plan': RuntimeError: compare failed"


# ------------------------------------------------- streams, registry, catalogs


@pytest.mark.parametrize(
    "fields, error, message",
    [
        ({"input_streams": "__absent__"}, ValueError, "payload.input_streams is required"),
        ({"input_streams": None}, ValueError, "payload.input_streams must be a dict"),
        ({"input_streams": [("a", 1)]}, ValueError, "payload.input_streams must be a dict"),
        ({"apply_registry": None}, ValueError, "payload.apply_registry must be a dict"),
        ({"apply_registry": [len]}, ValueError, "payload.apply_registry must be a dict"),
        ({"apply_registry": {1: len}}, TypeError, "'int' object is not an instance of 'str'"),
        ({"format_catalog_payload": None}, ValueError, "payload.format_catalog_payload must be a dict"),
        ({"format_catalog_payload": []}, ValueError, "payload.format_catalog_payload must be a dict"),
    ],
)
def test_payload_resource_failures_raise(fields, error, message):
    p = payload(PROGRAM, {"a": TABLE})
    for key, value in fields.items():
        if value == "__absent__":
            del p[key]
        else:
            p[key] = value
    with pytest.raises(error) as info:
        run_raw(p)
    assert str(info.value) == message


def test_optional_resources_accept_dicts():
    result = run(apply_registry={"f": len}, format_catalog={})
    assert result["diagnostics"] == []


def test_checks_run_in_order():
    # Strategy contract (step 7) is reported before input_streams (step 8) is read.
    p = payload(PROGRAM, plan=execution_plan(row_loop_plan(engine="x")))
    del p["input_streams"]
    assert only_diagnostic(run_raw(p)) == CONTRACT_FAILURE
    # preparation_kind (step 6) raises before the contract is looked at.
    p["preparation_kind"] = "bogus"
    with pytest.raises(ValueError, match="payload.preparation_kind is invalid: bogus"):
        run_raw(p)
