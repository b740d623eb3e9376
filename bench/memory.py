"""Peak resident memory of one engine run, measured in a fresh process.

The parent writes the input tables to Arrow IPC files and starts this module
as a child (`python bench/memory.py PROGRAM ROWS DIR`). The child only reads
the inputs, notes its resident size as the baseline, resets the kernel's
high-water mark, runs the engine once (payload, execution, reading the
outputs back) and prints one JSON object. Reading prepared files instead of
generating the data keeps the generator's garbage out of the baseline, and a
fresh process keeps earlier runs from inflating the peak.

The peak is the kernel's VmHWM. ru_maxrss is not used: a child started by
vfork can inherit its parent's high-water mark there.
"""

from __future__ import annotations

import json
import pathlib
import re
import subprocess
import sys
import tempfile

if __package__ in (None, ""):
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

import pyarrow as pa  # noqa: E402

KIB = 1024


def _status_kib(field: str) -> int:
    status = pathlib.Path("/proc/self/status").read_text()
    return int(re.search(rf"^{field}:\s+(\d+) kB", status, re.MULTILINE).group(1))


def _reset_high_water_mark() -> bool:
    try:
        pathlib.Path("/proc/self/clear_refs").write_text("5")
        return True
    except OSError:
        return False


def _read_inputs(directory: pathlib.Path) -> dict[str, pa.Table]:
    tables = {}
    for path in sorted(directory.glob("*.arrow")):
        with pa.OSFile(str(path)) as source:
            tables[path.stem] = pa.ipc.open_file(source).read_all()
    return tables


def child_main(key: str, rows: int, directory: pathlib.Path) -> dict:
    from bench import runners
    from bench.programs import PROGRAMS

    program = next(p for p in PROGRAMS if p.key == key)
    engine = runners.import_engine()
    program_json = runners.typed_program_json(program, rows)
    plan = runners.execution_plan_for(program)
    inputs = _read_inputs(directory)
    baseline = _status_kib("VmRSS")
    reset = _reset_high_water_mark()
    run = runners.run_engine(engine, program_json, inputs, plan, program.apply_registry)
    peak = _status_kib("VmHWM")
    return {
        "baseline_bytes": baseline * KIB,
        "peak_bytes": peak * KIB,
        "high_water_mark_reset": reset,
        "input_bytes": runners.tables_nbytes(inputs),
        "output_bytes": runners.tables_nbytes(run.outputs),
    }


def measure_engine_memory(key: str, rows: int, inputs: dict[str, pa.Table]) -> dict:
    """Runs the engine on `inputs` in a child process; returns the child's
    report (bytes)."""
    with tempfile.TemporaryDirectory(prefix="varnel-bench-") as directory:
        for dataset, table in inputs.items():
            with pa.OSFile(str(pathlib.Path(directory) / f"{dataset}.arrow"), "wb") as sink:
                with pa.ipc.new_file(sink, table.schema) as writer:
                    writer.write_table(table)
        completed = subprocess.run(
            [sys.executable, str(pathlib.Path(__file__).resolve()), key, str(rows), directory],
            capture_output=True, text=True,
        )
    if completed.returncode != 0:
        raise RuntimeError(f"memory probe for {key} failed:\n{completed.stderr}")
    return json.loads(completed.stdout)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit("usage: python bench/memory.py PROGRAM ROWS INPUT_DIR")
    print(json.dumps(child_main(sys.argv[1], int(sys.argv[2]), pathlib.Path(sys.argv[3]))))
