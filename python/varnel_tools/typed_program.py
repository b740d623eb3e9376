"""Builders for the typed program JSON and for execute_block payloads.

Programs are described with small functions instead of spelling the typed
JSON by hand, e.g.

    prog = program([data("out"), set_("a"), assign("y", binary("+", name("x"), num("1"))), run()])
    tables = varnel_tools.run(prog, {"a": pa.table({"x": [1, 2]})})

Every record carries every key the format requires, and the defaults make a
program that passes validation unless a field is overridden; fields may also
be given values the engine refuses, so that its refusals can be exercised.
Plain Python values stand for expressions where a node is expected: a str is
a variable name, a number a numeric literal, None the missing value.
"""

from __future__ import annotations

import json
from typing import Any, Iterable, Mapping

import pyarrow as pa

Node = dict[str, Any]
"""One record of the typed program (a JSON object)."""

# ---------------------------------------------------------------- records


def span(start=0, end=1, line=1, column=1, end_line=None, end_column=None, source_id="<dsl>") -> Node:
    return {
        "start": start,
        "end": end,
        "line": line,
        "column": column,
        "end_line": end_line,
        "end_column": end_column,
        "source_id": source_id,
    }


def options(
    in_var=None,
    keep=(),
    drop=(),
    where=None,
    rename=None,
    firstobs=None,
    obs=None,
    omit_firstobs=False,
) -> Node:
    record = {
        "in_var": in_var,
        "keep_vars": list(keep),
        "drop_vars": list(drop),
        "where_expr": where,
        "rename_map": dict(rename or {}),
        "firstobs": firstobs,
        "obs": obs,
    }
    if omit_firstobs:
        del record["firstobs"]
    return record


def ref(name, span_=None, **option_fields) -> Node:
    """A TypedDatasetReference; keyword arguments go to options()."""
    return {"name": name, "options": options(**option_fields), "span": span_ or span()}


def _ref(item) -> Node:
    return item if isinstance(item, dict) else ref(item)


def apply_reference(target, call_span=None, owner_span=None) -> Node:
    return {"target": target, "call_span": call_span or span(), "owner_span": owner_span or span()}


# ------------------------------------------------------------ expressions


def _expr(tag, span_=None, origin=None, **fields) -> Node:
    node = {"tag": tag, "span": span_ or span(), "origin": origin}
    node.update(fields)
    return node


def literal(kind, lexeme, **kw) -> Node:
    return _expr("literal", kind=kind, lexeme=lexeme, **kw)


def num(lexeme, **kw) -> Node:
    """A numeric literal; the lexeme is the text as written ("1", "2.5")."""
    return literal("numeric", str(lexeme), **kw)


def text(value, quote="'", **kw) -> Node:
    """A string literal written with quotes around value."""
    return literal("string", f"{quote}{value}{quote}", **kw)


def missing(**kw) -> Node:
    return literal("missing", ".", **kw)


def fmt(lexeme, **kw) -> Node:
    return literal("format", lexeme, **kw)


def name(n, **kw) -> Node:
    return _expr("name", name=n, **kw)


def unary(operator, operand, **kw) -> Node:
    return _expr("unary", operator=operator, operand=operand, **kw)


def neg(operand, **kw) -> Node:
    return unary("-", operand, **kw)


def not_(operand, **kw) -> Node:
    return unary("not", operand, **kw)


def binary(operator, left, right, **kw) -> Node:
    return _expr("binary", operator=operator, left=left, right=right, **kw)


def call(function, *arguments, **kw) -> Node:
    return _expr("call", name=function, arguments=list(arguments), **kw)


def subscript(base, index, **kw) -> Node:
    return _expr("subscript", base=base if isinstance(base, dict) else name(base), index=index, **kw)


def concat(*parts, **kw) -> Node:
    return _expr("concat", parts=list(parts), **kw)


def deferred_expr(native_cause, error_kind="unsupported", where_syntax_summary="",
                  display_text="?", apply_references=(), **kw) -> Node:
    return _expr(
        "deferred",
        error_kind=error_kind,
        native_cause=native_cause,
        where_syntax_summary=where_syntax_summary,
        display_text=display_text,
        apply_references=list(apply_references),
        **kw,
    )


def _e(value) -> Node:
    """Lets callers write plain Python values for expressions."""
    if isinstance(value, dict):
        return value
    if isinstance(value, bool):
        return name("true" if value else "false")
    if isinstance(value, (int, float)):
        return num(repr(value)) if value >= 0 else neg(num(repr(-value)))
    if isinstance(value, str):
        return name(value)
    if value is None:
        return missing()
    raise TypeError(f"cannot build an expression from {value!r}")


# ----------------------------------------------------------- WHERE= trees


def where_cmp(column, operator, value) -> Node:
    return {"kind": "comparison", "column": column, "operator": operator, "value": value}


def where_null(column, negated=False) -> Node:
    return {"kind": "null", "column": column, "negated": negated}


def where_and(*operands) -> Node:
    return {"kind": "logical", "operator": "and", "operands": list(operands)}


def where_or(*operands) -> Node:
    return {"kind": "logical", "operator": "or", "operands": list(operands)}


def where_not(operand) -> Node:
    return {"kind": "not", "operand": operand}


# ------------------------------------------------------------- statements


def statement(kind, payload, display_text=None, span_=None, origin=None, apply_references=()) -> Node:
    return {
        "kind": kind,
        "payload": payload,
        "display_text": display_text if display_text is not None else f"{kind.lower()};",
        "span": span_ or span(),
        "origin": origin,
        "apply_references": list(apply_references),
    }


def data(*outputs, **kw) -> Node:
    return statement("DATA", {"tag": "data", "outputs": [_ref(o) for o in outputs]}, **kw)


def _source(kind, refs, indsname, end) -> Node:
    return {
        "tag": "source",
        "refs": [_ref(r) for r in refs],
        "options": {"indsname_var": indsname, "end_var": end},
    }


def set_(*refs, indsname=None, end=None, **kw) -> Node:
    return statement("SET", _source("SET", refs, indsname, end), **kw)


def merge(*refs, indsname=None, end=None, **kw) -> Node:
    return statement("MERGE", _source("MERGE", refs, indsname, end), **kw)


def where(condition, **kw) -> Node:
    return statement("WHERE", {"tag": "where", "condition": _e(condition)}, **kw)


def target(n, span_=None) -> Node:
    return {"tag": "name", "name": n, "span": span_ or span()}


def element_target(array_name, index, delimiter="[", span_=None) -> Node:
    return {
        "tag": "array_element",
        "name": array_name,
        "delimiter": delimiter,
        "index": _e(index),
        "span": span_ or span(),
    }


def _target(value) -> Node:
    return value if isinstance(value, dict) else target(value)


def assign(target_, value, **kw) -> Node:
    return statement("ASSIGN", {"tag": "assign", "target": _target(target_), "value": _e(value)}, **kw)


def sum_(target_, increment, **kw) -> Node:
    return statement("SUM", {"tag": "sum", "target": _target(target_), "increment": _e(increment)}, **kw)


def name_list(kind, *names, **kw) -> Node:
    return statement(kind, {"tag": "name_list", "names": [_e(n) for n in names]}, **kw)


def by(*names, **kw) -> Node:
    return name_list("BY", *names, **kw)


def keep(*names, **kw) -> Node:
    return name_list("KEEP", *names, **kw)


def drop(*names, **kw) -> Node:
    return name_list("DROP", *names, **kw)


def retain(*names, **kw) -> Node:
    return name_list("RETAIN", *names, **kw)


def label(**kw) -> Node:
    return statement("LABEL", {"tag": "label"}, **kw)


def rename(mapping, **kw) -> Node:
    return statement("RENAME", {"tag": "rename", "rename_map": dict(mapping)}, **kw)


def output(*targets, **kw) -> Node:
    return statement("OUTPUT", {"tag": "output", "targets": [_ref(t) for t in targets]}, **kw)


def action(stmt) -> Node:
    """An inline action (THEN or ELSE) holding a complete statement."""
    return {"tag": "statement", "statement": stmt}


def deferred_action(native_cause, error_kind="unsupported", where_syntax_summary="",
                    display_text="?", span_=None) -> Node:
    return {
        "tag": "deferred",
        "error_kind": error_kind,
        "native_cause": native_cause,
        "where_syntax_summary": where_syntax_summary,
        "span": span_ or span(),
        "display_text": display_text,
    }


def _action(value) -> Node | None:
    if value is None:
        return None
    if value.get("tag") in ("statement", "deferred") and "payload" not in value:
        return value
    return action(value)


def if_(condition, then=None, subset=False, then_do=False, kind="IF", **kw) -> Node:
    return statement(
        kind,
        {
            "tag": "if",
            "condition": _e(condition),
            "then_action": _action(then),
            "is_subset": subset,
            "is_then_do": then_do,
        },
        **kw,
    )


def else_if(condition, then=None, then_do=False, **kw) -> Node:
    return if_(condition, then=then, then_do=then_do, kind="ELSE IF", **kw)


def else_(action_=None, **kw) -> Node:
    return statement("ELSE", {"tag": "else", "action": _action(action_)}, **kw)


def do(loop_var=None, start=None, end=None, **kw) -> Node:
    return statement(
        "DO",
        {
            "tag": "do",
            "loop_var": loop_var,
            "start": None if start is None else _e(start),
            "end": None if end is None else _e(end),
        },
        **kw,
    )


def array(array_name, variables, declared_size=None, wildcard_size=False, character_array=False, **kw) -> Node:
    return statement(
        "ARRAY",
        {
            "tag": "array",
            "array_name": array_name,
            "variables": list(variables),
            "span": span(),
            "declared_size": declared_size,
            "wildcard_size": wildcard_size,
            "character_array": character_array,
        },
        **kw,
    )


def _bare(kind, tag, **kw) -> Node:
    return statement(kind, {"tag": tag}, **kw)


def delete(**kw) -> Node:
    return _bare("DELETE", "delete", **kw)


def stop(**kw) -> Node:
    return _bare("STOP", "stop", **kw)


def end(**kw) -> Node:
    return _bare("END", "end", **kw)


def run(**kw) -> Node:
    return _bare("RUN", "run", **kw)


def skipped(**kw) -> Node:
    return _bare("SKIPPED", "skipped", **kw)


def deferred(kind, native_cause, error_kind="unsupported", where_syntax_summary="",
             display_text=None, **kw) -> Node:
    display = display_text if display_text is not None else f"{kind.lower()};"
    payload = {
        "tag": "deferred",
        "error_kind": error_kind,
        "native_cause": native_cause,
        "where_syntax_summary": where_syntax_summary,
        "span": span(),
        "display_text": display,
    }
    return statement(kind, payload, display_text=display, **kw)


# ---------------------------------------------------------------- program


def program(
    statements: Iterable[dict],
    output_targets: Iterable[str] | None = None,
    default_target: str | None = "__default__",
    suppress_implicit_output=False,
    effective_output_options: Mapping[str, dict] | None = None,
    version=1,
) -> Node:
    """The TypedAstPayload root.

    output_targets defaults to the names of the DATA statement's outputs;
    default_target defaults to the first target; effective_output_options
    defaults to empty options for every target.
    """
    statements = list(statements)
    if output_targets is None:
        output_targets = [
            r["name"]
            for s in statements
            if s["payload"].get("tag") == "data"
            for r in s["payload"]["outputs"]
        ]
    output_targets = list(output_targets)
    if default_target == "__default__":
        default_target = output_targets[0] if output_targets else None
    if effective_output_options is None:
        effective_output_options = {t: options() for t in output_targets}
    return {
        "version": version,
        "output_targets": output_targets,
        "default_target": default_target,
        "suppress_implicit_output": suppress_implicit_output,
        "effective_output_options": dict(effective_output_options),
        "statements": statements,
    }


def to_json(value) -> str:
    return value if isinstance(value, str) else json.dumps(value)


# ---------------------------------------------------------------- payload


REASON_CODES = {
    "python": "LEGACY_PYTHON_BACKEND_ALIAS",
    "auto": "ROW_ONLY_STRATEGY",
    "kovra": "EXPLICIT_KOVRA_ROW",
}


def row_loop_plan(**overrides) -> Node:
    """A row-loop plan that satisfies the strategy contract."""
    plan = {
        "source_slot_order": [],
        "unsupported_reason": None,
        "mode": "arrow_row_loop",
        "requested_mode": "kovra",
        "strategy": "row",
        "engine": "kovra",
        "reason_codes": ["EXPLICIT_KOVRA_ROW"],
        "where_mode": "shared_pre_row_filter",
        "rewrite_mode": "planner_owned_active",
        "cursor_kind": "arrow_row_cursor",
        "builder_mode": "targeted_output_handoff",
        "output_mode": "targeted_output_handoff",
        "materialization_policy": "arrow_cursor",
    }
    plan.update(overrides)
    return plan


def execution_plan(row_loop: Any = None, output_handoff: Any = None) -> Node:
    """An execution plan holding the row-loop plan (by default one that
    satisfies the strategy contract) and, when given, the output handoff plan;
    either may be a dict or a plan object."""
    plan: dict[str, Any] = {"row_loop_plan": row_loop if row_loop is not None else row_loop_plan()}
    if output_handoff is not None:
        plan["output_handoff_plan"] = output_handoff
    return plan


def stream(table_or_batches) -> Any:
    """An "arrow_array_stream" capsule of a pyarrow Table, RecordBatchReader or list of batches."""
    source = table_or_batches
    if isinstance(source, list):
        source = pa.Table.from_batches(source)
    return source.__arrow_c_stream__()


def payload(prog, inputs: Mapping[str, Any] | None = None, preparation_kind="none",
            plan: Any = "__default__", apply_registry=None, format_catalog=None,
            **extra) -> dict[str, Any]:
    """An execute_block payload with the strategy-contract plan by default.

    Inputs may be pyarrow Tables, RecordBatchReaders or lists of record
    batches (turned into stream capsules) or ready objects passed through
    unchanged; extra keyword arguments become payload keys as given."""
    result: dict[str, Any] = {"native_program_json": to_json(prog), "preparation_kind": preparation_kind}
    if plan == "__default__":
        plan = execution_plan()
    if plan is not None:
        result["execution_plan"] = plan
    streams = {}
    for key, value in (inputs or {}).items():
        streams[key] = stream(value) if isinstance(value, (pa.Table, pa.RecordBatchReader, list)) else value
    result["input_streams"] = streams
    if apply_registry is not None:
        result["apply_registry"] = apply_registry
    if format_catalog is not None:
        result["format_catalog_payload"] = format_catalog
    result.update(extra)
    return result


def simple_program(*body, source="a", targets=("out",), **kw) -> Node:
    """DATA {targets}; SET {source}; {body}; RUN;"""
    sources = source if isinstance(source, (list, tuple)) else [source]
    return program([data(*targets), set_(*sources), *body, run()], **kw)
