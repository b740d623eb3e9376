"""Companion helpers for the varnel_native engine, in pure Python.

`run` executes a typed program over inputs from any Arrow producer and returns
the outputs as pyarrow Tables; `output_tables` reads the outputs of a result of
`varnel_native.execute_block`; `RunError` carries the diagnostics of a failed
run. `varnel_tools.typed_program` builds typed programs and payloads.

    import pyarrow as pa
    import varnel_tools
    from varnel_tools.typed_program import assign, binary, name, num, simple_program

    program = simple_program(assign("y", binary("*", name("x"), num("2"))))
    tables = varnel_tools.run(program, {"a": pa.table({"x": [1, 2]})})
    tables["out"]  # pyarrow.Table with the columns x and y
"""

from __future__ import annotations

import json
from collections.abc import Callable, Mapping
from typing import TYPE_CHECKING, Any, Literal, Protocol

import pyarrow as pa

import varnel_native

if TYPE_CHECKING:
    from varnel_native import (
        DiagnosticRecord,
        ExecutePayload,
        ExecuteResult,
        FormatCatalogPayload,
    )

__all__ = ["ArrowStreamExportable", "RunError", "output_tables", "run"]


class ArrowStreamExportable(Protocol):
    """Anything that exports an Arrow C stream: pyarrow Tables and
    RecordBatchReaders, polars DataFrames, DuckDB relations, pandas
    DataFrames (through pyarrow), and other Arrow PyCapsule producers."""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...


class RunError(RuntimeError):
    """A run that ended with a diagnostic instead of outputs.

    `diagnostics` holds the engine's records ("code", "severity", "location",
    "message"); `report` is their rendered text, also the exception's message.
    """

    def __init__(self, diagnostics: list[DiagnosticRecord]) -> None:
        self.diagnostics = diagnostics
        self.report = varnel_native.render_diagnostics_vedrin({"diagnostics": diagnostics})
        super().__init__(self.report)


class _CapsuleStream:
    """Presents one output capsule through the Arrow PyCapsule protocol, so that
    pyarrow, polars and other consumers can read it. A capsule can be read once."""

    def __init__(self, capsule: object) -> None:
        self._capsule = capsule

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        # The engine's tables have one schema; a consumer that asks for another
        # gets this one and casts or refuses on its own side.
        return self._capsule


def output_tables(result: ExecuteResult) -> dict[str, pa.Table]:
    """The outputs of an execute_block result as pyarrow Tables, by target name.

    A result that carries diagnostics raises `RunError`. Each output stream is
    read once; the result's capsules cannot be read again afterwards.
    """
    diagnostics = result["diagnostics"]
    if diagnostics:
        raise RunError(diagnostics)
    if "output_streams" not in result:
        raise ValueError("the result holds neither diagnostics nor output streams")
    return {target: pa.table(_CapsuleStream(capsule)) for target, capsule in result["output_streams"].items()}


def _input_stream(dataset: str, source: object) -> Any:
    export = getattr(source, "__arrow_c_stream__", None)
    if export is None:
        raise TypeError(
            f"input '{dataset}' is a {type(source).__name__}, which does not export an Arrow C stream "
            "(it has no __arrow_c_stream__ method)"
        )
    return export()


def run(
    program: Mapping[str, Any] | str,
    inputs: Mapping[str, ArrowStreamExportable],
    *,
    preparation_kind: Literal["none", "prepared_set", "prepared_merge"] = "none",
    execution_plan: object | None = None,
    apply_registry: Mapping[str, Callable[..., Any]] | None = None,
    format_catalog_payload: FormatCatalogPayload | None = None,
) -> dict[str, pa.Table]:
    """Runs a typed program and returns its outputs as pyarrow Tables by target name.

    `program` is the typed program as a dict (see varnel_tools.typed_program) or
    as JSON text. `inputs` maps each SET dataset name, as the program writes it,
    to any object with `__arrow_c_stream__`; each is exported once. The keyword
    options are the payload keys of the same names; without an execution plan
    the engine runs its one row-loop strategy without checking a plan.

    A diagnostic of the engine raises `RunError`. A malformed payload raises the
    engine's `ValueError` or `TypeError` unchanged.
    """
    payload: ExecutePayload = {
        "native_program_json": program if isinstance(program, str) else json.dumps(program),
        "preparation_kind": preparation_kind,
        "input_streams": {dataset: _input_stream(dataset, source) for dataset, source in inputs.items()},
    }
    if execution_plan is not None:
        payload["execution_plan"] = execution_plan
    if apply_registry is not None:
        payload["apply_registry"] = dict(apply_registry)
    if format_catalog_payload is not None:
        payload["format_catalog_payload"] = format_catalog_payload
    return output_tables(varnel_native.execute_block(payload))
