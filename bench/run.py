"""Times each benchmark program on the engine, a pure-Python row loop and
DuckDB, on the same generated data, and prints the medians.

    python bench/run.py                # 1,000,000 rows, 3 repetitions
    python bench/run.py --quick        # 100,000 rows: under a minute
    python bench/run.py --rows 250000 --repeat 5 --programs P1,P3
    python bench/run.py --list         # the programs in the data language

Run it from the repository root with the project's Python, the engine
importable (installed, or PYTHONPATH=build/dev) and duckdb installed
(requirements-dev.txt). The repetitions interleave the three runners so that
a change in machine load hits them alike. After timing, the outputs of the
last repetition are compared; the run fails if the runners disagree.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import statistics
import sys
import threading
import time

if __package__ in (None, ""):
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

import pyarrow as pa  # noqa: E402

from bench import runners  # noqa: E402
from bench.compare import table_differences  # noqa: E402
from bench.memory import measure_engine_memory  # noqa: E402
from bench.programs import P1, PROGRAMS, BenchProgram, p4_firstobs  # noqa: E402

FULL_ROWS = 1_000_000
QUICK_ROWS = 100_000
MIB = 1024 * 1024


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help=f"{QUICK_ROWS:,} rows unless --rows is given")
    parser.add_argument("--rows", type=int, help=f"input rows per program (default {FULL_ROWS:,})")
    parser.add_argument("--repeat", type=int, default=3, help="timed repetitions per runner (default 3)")
    parser.add_argument("--programs", default=",".join(p.key for p in PROGRAMS),
                        help="comma-separated program keys (default: all)")
    parser.add_argument("--no-memory", action="store_true", help="skip the peak memory measurement")
    parser.add_argument("--list", action="store_true", help="print the programs and exit")
    args = parser.parse_args(argv)
    if args.rows is None:
        args.rows = QUICK_ROWS if args.quick else FULL_ROWS
    if args.rows < 1:
        parser.error("--rows must be at least 1")
    if args.repeat < 1:
        parser.error("--repeat must be at least 1")
    known = {p.key: p for p in PROGRAMS}
    keys = [key.strip().upper() for key in args.programs.split(",") if key.strip()]
    unknown = [key for key in keys if key not in known]
    if unknown or not keys:
        parser.error(f"unknown program(s) {unknown}; choose from {', '.join(known)}")
    args.selected = [known[key] for key in keys]
    return args


def timed(function, *arguments):
    start = time.perf_counter()
    result = function(*arguments)
    return time.perf_counter() - start, result


def speed_ratio(engine_seconds: float, other_seconds: float) -> str:
    """How the engine compares with another runner, in words."""
    ratio = other_seconds / engine_seconds
    return f"{ratio:.2f}x faster" if ratio >= 1 else f"{1 / ratio:.2f}x slower"


def rate(rows: int, seconds: float) -> str:
    return f"{rows / seconds:,.0f}"


def print_table(header: list[str], body: list[list[str]]) -> None:
    widths = [max(len(row[i]) for row in [header, *body]) for i in range(len(header))]
    line = lambda row: "  ".join(  # noqa: E731
        cell.ljust(width) if i == 0 else cell.rjust(width) for i, (cell, width) in enumerate(zip(row, widths))
    )
    print(line(header))
    print("  ".join("-" * width for width in widths))
    for row in body:
        print(line(row))
    print()


def bench_program(program: BenchProgram, args, engine, duckdb) -> dict:
    rows = args.rows
    inputs = program.inputs(rows)
    program_json = runners.typed_program_json(program, rows)
    plan = runners.execution_plan_for(program)
    queries = program.sql(rows)
    seconds = {"engine": [], "python": [], "duckdb": []}
    phases = []
    for _ in range(args.repeat):
        elapsed, engine_run = timed(runners.run_engine, engine, program_json, inputs, plan,
                                      program.apply_registry)
        seconds["engine"].append(elapsed)
        phases.append(dict(engine_run.phase_metrics,
                           outside_ms=elapsed * 1000 - sum(engine_run.phase_metrics.values())))
        elapsed, python_outputs = timed(runners.run_python, program, inputs, rows)
        seconds["python"].append(elapsed)
        elapsed, duckdb_outputs = timed(runners.run_duckdb, duckdb, queries, inputs)
        seconds["duckdb"].append(elapsed)

    problems = []
    for label, outputs in (("python", python_outputs), ("duckdb", duckdb_outputs)):
        for target, table in engine_run.outputs.items():
            if target not in outputs:
                problems.append(f"{label} has no output '{target}'")
                continue
            problems += [f"{target}: {p}" for p in table_differences(table, outputs[target], "engine", label)]

    report = {
        "program": program,
        "input_rows": rows,
        "output_rows": runners.output_rows(engine_run.outputs),
        "median": {runner: statistics.median(values) for runner, values in seconds.items()},
        "phases": {phase: statistics.median(p[phase] for p in phases) for phase in phases[0]},
        "problems": problems,
        "memory": None,
    }
    if not args.no_memory:
        report["memory"] = measure_engine_memory(program.key, rows, inputs)
    return report


def bench_two_threads(args, engine) -> dict:
    """P1 on the two halves of its input, one after the other and in two
    threads at once: the engine runs the rows without the interpreter lock,
    so two executions overlap."""
    rows = args.rows
    table = P1.inputs(rows)["lines"]
    halves = [{"lines": table.slice(0, rows // 2)}, {"lines": table.slice(rows // 2)}]
    program_json = runners.typed_program_json(P1, rows)
    plan = runners.execution_plan_for(P1)

    def run(inputs):
        runners.run_engine(engine, program_json, inputs, plan)

    def one_after_the_other():
        for inputs in halves:
            run(inputs)

    def two_threads():
        threads = [threading.Thread(target=run, args=(inputs,)) for inputs in halves]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    seconds = {"sequential": [], "threads": []}
    for _ in range(args.repeat):
        seconds["sequential"].append(timed(one_after_the_other)[0])
        seconds["threads"].append(timed(two_threads)[0])
    return {label: statistics.median(values) for label, values in seconds.items()}


def print_reports(reports: list[dict], args) -> None:
    print("Median seconds per run (lower is better); the ratios say how the engine compares:")
    print("'4.00x faster' means the other runner took four times as long as the engine.\n")
    print_table(
        ["program", "rows in", "rows out", "engine s", "python s", "duckdb s", "engine vs python", "engine vs duckdb"],
        [
            [
                f"{r['program'].key} {r['program'].title}", f"{r['input_rows']:,}", f"{r['output_rows']:,}",
                f"{r['median']['engine']:.3f}", f"{r['median']['python']:.3f}", f"{r['median']['duckdb']:.3f}",
                speed_ratio(r["median"]["engine"], r["median"]["python"]),
                speed_ratio(r["median"]["engine"], r["median"]["duckdb"]),
            ]
            for r in reports
        ],
    )
    print("Input rows per second (median run):\n")
    print_table(
        ["program", "engine", "python", "duckdb"],
        [
            [f"{r['program'].key} {r['program'].title}"]
            + [rate(r["input_rows"], r["median"][runner]) for runner in ("engine", "python", "duckdb")]
            for r in reports
        ],
    )
    print("Engine phases, median ms (the engine's own phase_metrics; the rest of its time is payload and reading "
          "the outputs back):\n")
    print_table(
        ["program", "input import", "row execution", "output export", "outside execute_block"],
        [
            [f"{r['program'].key} {r['program'].title}"]
            + [f"{r['phases'][phase]:.1f}"
               for phase in ("input_import_ms", "row_execution_ms", "output_export_ms", "outside_ms")]
            for r in reports
        ],
    )
    measured = [r for r in reports if r["memory"]]
    if measured:
        print("Peak resident memory of one engine run in a fresh process. 'engine peak' is the peak above the "
              "baseline\n(the process with its inputs loaded); 'ratio' divides it by the Arrow size of inputs "
              "plus outputs.\n")
        print_table(
            ["program", "inputs MiB", "outputs MiB", "baseline MiB", "peak MiB", "engine peak MiB", "ratio"],
            [
                [
                    f"{r['program'].key} {r['program'].title}",
                    f"{m['input_bytes'] / MIB:.1f}", f"{m['output_bytes'] / MIB:.1f}",
                    f"{m['baseline_bytes'] / MIB:.1f}", f"{m['peak_bytes'] / MIB:.1f}",
                    f"{(m['peak_bytes'] - m['baseline_bytes']) / MIB:.1f}",
                    f"{(m['peak_bytes'] - m['baseline_bytes']) / (m['input_bytes'] + m['output_bytes']):.2f}",
                ]
                for r in measured
                for m in [r["memory"]]
            ],
        )
        if not all(r["memory"]["high_water_mark_reset"] for r in measured):
            print("note: the kernel's high-water mark could not be reset; peaks include reading the inputs\n")


def main(argv=None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if args.list:
        for program in args.selected:
            source = program.source.format(firstobs=p4_firstobs(args.rows))
            print(f"* {program.key} {program.title}\n{source}\n")
        return 0
    engine = runners.import_engine()
    duckdb = runners.import_duckdb()
    connection = duckdb.connect()
    duckdb_threads = connection.sql("SELECT current_setting('threads')").fetchall()[0][0]
    connection.close()
    load_before = os.getloadavg()
    print(f"{args.rows:,} input rows, {args.repeat} repetition(s); {os.cpu_count()} cores, "
          f"load average {load_before[0]:.2f} at start")
    print(f"pyarrow {pa.__version__}, duckdb {duckdb.__version__} ({duckdb_threads} threads), "
          f"Python {sys.version.split()[0]}; the engine and the Python loop use one thread\n")
    reports = []
    for program in args.selected:
        print(f"running {program.key} {program.title} ...", flush=True)
        reports.append(bench_program(program, args, engine, duckdb))
    threads = None
    if P1 in args.selected:
        print("running P1 on two halves in two threads ...", flush=True)
        threads = bench_two_threads(args, engine)
    print(f"load average {os.getloadavg()[0]:.2f} at end\n")
    print_reports(reports, args)
    if threads is not None:
        print("P1 on the two halves of its input, median seconds:\n")
        print_table(
            ["one after the other", "two threads", "speed-up"],
            [[f"{threads['sequential']:.3f}", f"{threads['threads']:.3f}",
              f"{threads['sequential'] / threads['threads']:.2f}x"]],
        )
    failed = [r for r in reports if r["problems"]]
    for r in failed:
        print(f"{r['program'].key}: the runners disagree:")
        for problem in r["problems"]:
            print(f"  {problem}")
    if not failed:
        print("All three runners produced the same rows for every program.")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
