"""The typed program builders of varnel_tools.typed_program, re-exported for
the tests under their old import name, with the assertions the tests make on
result shapes.

    prog = program([data("out"), set_("a"), assign("y", binary("+", name("x"), num("1"))), run()],
                   output_targets=["out"])
    result = execute(prog, inputs={"a": pa.table({"x": [1, 2]})})
"""

from __future__ import annotations

from typing import TYPE_CHECKING

import pyarrow as pa

import varnel_tools
import varnel_tools.typed_program as _builders
from varnel_tools.typed_program import *  # noqa: F401,F403
from varnel_tools.typed_program import payload

if TYPE_CHECKING:
    from varnel_native import DiagnosticRecord, ExecuteResult

# The private helpers too, so that this module offers everything it did when
# the builders lived here.
globals().update({k: v for k, v in vars(_builders).items() if k.startswith("_") and not k.startswith("__")})


def execute(prog, inputs=None, **payload_fields) -> ExecuteResult:
    """Runs execute_block on a payload built by payload()."""
    import varnel_native

    return varnel_native.execute_block(payload(prog, inputs, **payload_fields))


def output_tables(result) -> dict[str, pa.Table]:
    """The output streams of a successful result as pyarrow Tables."""
    assert list(result) == ["phase_metrics", "output_streams", "diagnostics"], result
    assert result["diagnostics"] == []
    return varnel_tools.output_tables(result)


def only_diagnostic(result) -> DiagnosticRecord:
    """The single diagnostic record of a failed run."""
    assert list(result) == ["diagnostics"], result
    assert len(result["diagnostics"]) == 1, result
    record = result["diagnostics"][0]
    assert list(record) == ["code", "severity", "location", "message"], record
    assert record["severity"] == "error"
    return record
