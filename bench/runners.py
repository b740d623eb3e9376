"""The three ways of running a benchmark program on the same input tables.

Each runner takes the input tables by dataset name and returns the output
tables by target name, and charges itself with everything a caller pays: the
engine builds the payload (stream capsules) and reads the output streams back
into Tables; the Python loop converts columns to Python lists and builds its
result Tables; DuckDB registers the Tables and fetches Arrow results.
"""

from __future__ import annotations

import json
from dataclasses import dataclass

import pyarrow as pa

from bench.programs import BenchProgram, Tables
from typed_program import execution_plan, output_tables, payload

# The type names the front end writes into the plan's type expectations.
TYPE_EXPECTATIONS = {pa.int64(): "int", pa.float64(): "float", pa.string(): "str", pa.bool_(): "bool",
                     pa.date32(): "date32"}


class EngineFailure(RuntimeError):
    """execute_block returned a diagnostic instead of outputs."""


@dataclass
class EngineRun:
    outputs: Tables
    phase_metrics: dict[str, float]


def import_engine():
    # pyarrow first: the module links the Arrow library of this pyarrow wheel.
    import pyarrow  # noqa: F401

    try:
        import varnel_native
    except ImportError as error:
        raise SystemExit(
            f"cannot import varnel_native ({error}); build it and run with PYTHONPATH=build/dev, "
            "or install it with scripts/setup.sh"
        ) from error
    return varnel_native


def import_duckdb():
    try:
        import duckdb
    except ImportError as error:
        raise SystemExit(f"cannot import duckdb ({error}); install it with "
                         "pip install -r requirements-dev.txt") from error
    return duckdb


def execution_plan_for(program: BenchProgram, typed_outputs: bool = True) -> dict:
    """The execution plan the front end would send. With typed_outputs it
    carries the type of every output column, as a front end that type-checked
    the program knows them; without, the engine infers the types from the
    values (and an empty or all-missing computed column comes out as type
    null). Output columns and their order are left to the engine either way."""
    if not typed_outputs:
        return execution_plan()
    types = {
        target: {field.name: TYPE_EXPECTATIONS[field.type] for field in schema}
        for target, schema in program.schemas.items()
    }
    return execution_plan(output_handoff={"type_expectations_by_target": types})


def run_engine(engine, program_json: str, inputs: Tables, plan: dict,
               apply_registry: dict | None = None) -> EngineRun:
    result = engine.execute_block(payload(program_json, inputs, plan=plan, apply_registry=apply_registry or None))
    if result["diagnostics"]:
        raise EngineFailure(f"execute_block reported {result['diagnostics']}")
    return EngineRun(outputs=output_tables(result), phase_metrics=dict(result["phase_metrics"]))


def run_python(program: BenchProgram, inputs: Tables, rows: int) -> Tables:
    return program.python(inputs, rows)


def run_duckdb(duckdb, queries: dict[str, str], inputs: Tables) -> Tables:
    connection = duckdb.connect()
    try:
        for dataset, table in inputs.items():
            connection.register(dataset, table)
        return {target: connection.sql(query).to_arrow_table() for target, query in queries.items()}
    finally:
        connection.close()


def typed_program_json(program: BenchProgram, rows: int) -> str:
    """The typed program as the front end hands it over: built once, outside
    the timed runs."""
    return json.dumps(program.typed(rows))


def tables_nbytes(tables: Tables) -> int:
    return sum(table.nbytes for table in tables.values())


def output_rows(tables: Tables) -> int:
    return sum(table.num_rows for table in tables.values())
