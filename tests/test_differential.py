"""The engine against a reference interpreter written from the language's
rules (reference_interpreter.py), over random programs and random inputs
with missing values (random_programs.py): both must give the same output
rows, or the same diagnostic.

CI runs a bounded number of cases; for a longer run by hand:

    VARNEL_DIFFERENTIAL_CASES=20000 PYTHONPATH=build/dev .venv/bin/python -m pytest -q tests/test_differential.py
"""

import math
import os

import pytest

import random_programs
from reference_interpreter import run_program
from typed_program import execute, output_tables

CASES = int(os.environ.get("VARNEL_DIFFERENTIAL_CASES", "300"))
FIRST_SEED = int(os.environ.get("VARNEL_DIFFERENTIAL_FIRST_SEED", "0"))


def same_value(engine, reference):
    if engine is None or reference is None:
        return engine is None and reference is None
    if type(engine) is not type(reference):
        return False
    if isinstance(engine, float) and math.isnan(engine):
        return math.isnan(reference)
    return engine == reference


def engine_result(typed, inputs):
    result = execute(typed, inputs)
    if result.get("diagnostics"):
        return result["diagnostics"][0]
    return {target: table.to_pydict() for target, table in output_tables(result).items()}


def first_difference(engine, reference):
    if "message" in reference or "message" in engine:
        return None if engine == reference else f"engine {engine}\nreference {reference}"
    if list(engine) != list(reference):
        return f"targets: engine {list(engine)}, reference {list(reference)}"
    for target, columns in reference.items():
        if list(engine[target]) != list(columns):
            return f"{target} columns: engine {list(engine[target])}, reference {list(columns)}"
        for column, values in columns.items():
            got = engine[target][column]
            if len(got) != len(values) or not all(map(same_value, got, values)):
                return f"{target}.{column}: engine {got}, reference {values}"
    return None


def without_positions(value):
    if isinstance(value, dict):
        return {k: without_positions(v) for k, v in value.items() if k not in ("span", "origin")}
    if isinstance(value, list):
        return [without_positions(v) for v in value]
    return value


def describe(seed, typed, inputs):
    lines = [f"seed {seed}"]
    lines += [f"input {name}: {table.to_pydict()}" for name, table in inputs.items()]
    lines += [f"  {s['kind']}: {without_positions(s['payload'])}" for s in typed["statements"]]
    lines.append(f"options: {without_positions(typed['effective_output_options'])}")
    return "\n".join(lines)


@pytest.mark.parametrize("block", range(10))
def test_engine_agrees_with_the_reference_interpreter(block):
    for seed in range(FIRST_SEED + block, FIRST_SEED + CASES, 10):
        typed, inputs, reference_program = random_programs.build(seed)
        engine = engine_result(typed, inputs)
        reference = run_program(reference_program)
        difference = first_difference(engine, reference)
        assert difference is None, f"{difference}\n{describe(seed, typed, inputs)}"
