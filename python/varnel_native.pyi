"""Native row-loop execution engine of the data language.

The extension module holds exactly the two functions below and nothing else;
its functions carry no docstrings at run time. The TypedDicts here exist only
for type checkers: they describe the dictionaries the functions read and
return. docs/payload.md is the full reference.
"""

from collections.abc import Callable
from typing import Any, Literal, TypedDict

from typing_extensions import CapsuleType, NotRequired

PreparationKind = Literal["none", "prepared_set", "prepared_merge"]
"""How the front end prepared the inputs: "none" reads every SET dataset from
its own stream; "prepared_set" requires only the first SET dataset's stream;
"prepared_merge" reads exactly one stream as the prepared MERGE source and
skips the strategy contract."""

class RowLoopPlan(TypedDict, total=False):
    """The strategy contract, checked before any input is read.

    The engine runs one strategy only. A plan is accepted when every key from
    "mode" to "materialization_policy" holds the value named below (exact,
    case-sensitive; an absent key never matches); otherwise the run ends with
    the diagnostic "ROW_LOOP_UNSUPPORTED_PLAN" so that the front end can fall
    back. The plan may also be an object whose attributes carry these names.
    """

    source_slot_order: list[str] | None
    """Expected order of the SET datasets' source slots; any value is accepted."""
    unsupported_reason: str | None
    """A non-blank text ends the run with a diagnostic whose code is this text."""
    mode: str | None
    """Accepted: "arrow_row_loop"."""
    requested_mode: str | None
    """Accepted: "python", "auto" or "kovra"."""
    strategy: str | None
    """Accepted: "row"."""
    engine: str | None
    """Accepted: "kovra"."""
    reason_codes: list[str] | None
    """Accepted: exactly one code, the one of "requested_mode": "python" ->
    "LEGACY_PYTHON_BACKEND_ALIAS", "auto" -> "ROW_ONLY_STRATEGY", "kovra" ->
    "EXPLICIT_KOVRA_ROW"."""
    where_mode: str | None
    """Accepted: "shared_pre_row_filter" or "none"."""
    rewrite_mode: str | None
    """Accepted: "planner_owned_active" or "planner_owned_pending"."""
    cursor_kind: str | None
    """Accepted: "arrow_row_cursor"."""
    builder_mode: str | None
    """Accepted: "targeted_output_handoff"."""
    output_mode: str | None
    """Accepted: "targeted_output_handoff"."""
    materialization_policy: str | None
    """Accepted: "arrow_cursor"."""

class OutputHandoffPlan(TypedDict, total=False):
    """The output columns of each target, keyed by target name as declared.

    A target with a non-empty projected column list gets exactly those
    columns in that order; a target without one takes its columns from the
    rows as they arrive. May also be an object with these attributes or a
    `get` method.
    """

    projected_columns_by_target: dict[str, list[str]] | None
    """Target -> output column names, in output order."""
    rename_map_by_target: dict[str, dict[str, str]] | None
    """Target -> {source column name: output column name}."""
    type_expectations_by_target: dict[str, dict[str, str]] | None
    """Target -> {output column name: Arrow type text}, for example "int",
    "float", "str", "bool", "decimal128(10, 2)", "timestamp[us, tz=UTC]",
    "time64[ns]", any pyarrow type alias, or "dynamic" to let pyarrow infer."""

class ExecutionPlan(TypedDict, total=False):
    """The front end's plan for one step; an object with these attributes is
    accepted as well. A plan without "row_loop_plan" skips the strategy
    contract."""

    row_loop_plan: RowLoopPlan | object | None
    output_handoff_plan: OutputHandoffPlan | object | None

class FormatGroups(TypedDict, total=False):
    """User-defined value formats: format name -> {value: label}. Entries are
    looked up in insertion order; the first equal value wins."""

    numeric: dict[str, dict[Any, str]]
    character: dict[str, dict[Any, str]]

class FormatCatalogPayload(TypedDict, total=False):
    """User-defined formats and informats, read once per call."""

    formats: FormatGroups
    informats: dict[str, dict[Any, float]]
    """Informat name -> {input value: number}."""

class ExecutePayload(TypedDict):
    """The argument of `execute_block`. No other key is read."""

    native_program_json: str
    """The typed program as JSON text."""
    preparation_kind: PreparationKind
    input_streams: dict[str, CapsuleType]
    """SET dataset name, exactly as the program writes it -> an
    "arrow_array_stream" capsule (what `__arrow_c_stream__()` returns). Each
    capsule is consumed by the call."""
    execution_plan: NotRequired[ExecutionPlan | object | None]
    """A dict or any object whose attributes carry the same keys; None or
    absent means no plan."""
    apply_registry: NotRequired[dict[str, Callable[..., Any]]]
    """Name -> Python callable, for apply() in the program."""
    format_catalog_payload: NotRequired[FormatCatalogPayload]

class PhaseMetrics(TypedDict):
    """Elapsed milliseconds of the three phases of a successful call."""

    input_import_ms: float
    """Decoding, lowering, plan checks and reading every input stream."""
    row_execution_ms: float
    """The row loop."""
    output_export_ms: float
    """Building the output tables and their streams."""

class DiagnosticRecord(TypedDict):
    """One failure of the program, the plan or the data, with exactly these
    keys in this order."""

    code: str
    """Reason code, for example "RUNTIME_SET_INPUT_STREAM_MISSING"."""
    severity: str
    """Always "error"."""
    location: str
    """Where the failure belongs: "ast", "statement:set", "dataset:{name}",
    "row_loop_plan", "output_streams", ..."""
    message: str

class ExecuteResult(TypedDict):
    """The result of `execute_block`.

    On success it holds "phase_metrics", "output_streams" and an empty
    "diagnostics" list, in that order. A run that fails holds only
    "diagnostics", with exactly one record.
    """

    phase_metrics: NotRequired[PhaseMetrics]
    output_streams: NotRequired[dict[str, CapsuleType]]
    """Output target name as declared -> "arrow_array_stream" capsule of a
    pyarrow Table; each capsule can be read once."""
    diagnostics: list[DiagnosticRecord]

class RenderSpan(TypedDict, total=False):
    """A range of the source text in characters; the renderer computes lines
    and columns itself."""

    start: int | None
    """Offset of the first marked character (default 0)."""
    end: int | None
    """Offset just past the last marked character (default 1)."""
    line: int | None
    column: int | None
    end_line: int | None
    end_column: int | None
    source_id: str | None
    """Name of the source; empty means the payload's "source_id"."""

class RenderLabel(TypedDict, total=False):
    """A mark in the source excerpt; a label without span is not drawn."""

    span: RenderSpan | None
    message: str | None
    kind: str | None

class RenderDiagnostic(TypedDict, total=False):
    """One record to render: the engine's records, or richer ones of the
    front end. A record with a span and a source text is drawn as a framed
    report, with a source excerpt of what its labels mark; any other record
    as the line "{severity}[{code}]: {message} ({location})" followed by its
    notes."""

    labels: list[RenderLabel] | None
    notes: list[str] | None
    code: str | None
    """Default "UNKNOWN"."""
    severity: str | None
    """Default "error"; "warning", "info" and "note" change the report kind."""
    message: str | None
    location: str | None
    stage: str | None
    span: RenderSpan | None
    source_text: str | None
    """Replaces the payload's source text for this record."""

class RenderPayload(TypedDict):
    """The argument of `render_diagnostics_vedrin`."""

    source_id: NotRequired[str | None]
    """Name of the source text in report locations (default "<dsl>")."""
    source_text: NotRequired[str | None]
    """The program's source text."""
    diagnostics: list[RenderDiagnostic] | list[DiagnosticRecord]

def execute_block(payload: ExecutePayload | dict[str, Any]) -> ExecuteResult:
    """Runs one step of a typed program over its Arrow inputs.

    Failures of the program, the plan or the data come back as one record
    under "diagnostics". A malformed payload raises ValueError or TypeError,
    and a payload that is not a dict raises TypeError; nothing partial is
    returned after a raise. Runs on the calling thread, holding the GIL.
    """

def render_diagnostics_vedrin(payload: RenderPayload | dict[str, Any]) -> str:
    """Renders diagnostic records as one text, one report per record joined
    by newlines; an empty list gives the empty string. A payload without
    "diagnostics" raises ValueError; values of the wrong type raise
    TypeError."""
