"""Instructions per call of each builtin function, counted by callgrind.

    PYTHONPATH=build/dev python bench/function_costs.py            # 10,000 rows
    PYTHONPATH=build/dev python bench/function_costs.py --rows 2000

Runs one program under valgrind's callgrind: DATA out; SET items; then one
assignment per function, each calling it once per row on the P5 input data
(bench/data.py items: short names, some non-ASCII or padded with blanks,
product codes, amounts and measurements with missing values). It prints,
for each function, the instructions of one call (the function's inclusive
cost divided by the rows), and the cost of the table lookup that the tree
evaluator pays per call. Instruction counts do not depend on the machine's
load, unlike timings. The argument evaluation and the row loop around the
calls are not counted here.

The module must keep its symbols: configure the build with
-DVARNEL_STRIP_MODULE=OFF. valgrind and callgrind_annotate must be on PATH.
"""

from __future__ import annotations

import argparse
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

if __package__ in (None, ""):
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

# One call per function and row; the variable names are the output columns.
CALLS = [
    ("abs", "abs(amount)"), ("ceil", "ceil(amount)"), ("floor", "floor(amount)"), ("int", "int(amount)"),
    ("round", "round(amount, 0.01)"), ("mod", "mod(amount, 7)"), ("pow", "pow(a, 2)"), ("sqrt", "sqrt(c)"),
    ("exp", "exp(a)"), ("log", "log(amount)"), ("sign", "sign(amount)"),
    ("sum", "sum(a, b, c, d)"), ("mean", "mean(a, b, c, d)"), ("max", "max(a, b, c, d)"),
    ("min", "min(a, b, c, d)"), ("nmiss", "nmiss(a, b, c, d)"), ("missing", "missing(name)"),
    ("cat", "cat(name, '-', code)"), ("cats", "cats(name, '-', code)"), ("catt", "catt(name, code)"),
    ("catx", "catx('-', name, code)"), ("upcase", "upcase(name)"), ("lowcase", "lowcase(name)"),
    ("propcase", "propcase(name)"), ("strip", "strip(name)"), ("length", "length(name)"),
    ("substr", "substr(name, 1, 3)"), ("scan", "scan(code, 1, '-')"), ("countw", "countw(code, '-')"),
    ("index", "index(code, '-')"), ("find", "find(name, 'A', 1, 'i')"), ("tranwrd", "tranwrd(code, '-', '/')"),
    ("translate", "translate(code, '/', '-')"), ("compress", "compress(name)"), ("repeat", "repeat(code, 2)"),
    ("reverse", "reverse(name)"),
    ("prxmatch", "prxmatch('/\\d+/', code)"), ("prxchange", "prxchange('s/(\\w+)-(\\d+)/$2:$1/', 0, code)"),
]


def _typed_call(source: str) -> dict:
    """The typed expression of a call written as above: a function name and
    arguments that are column names, numbers or quoted texts."""
    from typed_program import call, name, num, text

    function, _, rest = source.partition("(")
    arguments = []
    for argument in re.findall(r"'[^']*'|[^,\s()]+", rest):
        if argument.startswith("'"):
            arguments.append(text(argument[1:-1]))
        elif argument[0].isdigit():
            arguments.append(num(argument))
        else:
            arguments.append(name(argument))
    return call(function, *arguments)


def child_main(rows: int) -> None:
    from bench import data, runners
    from typed_program import assign, data as data_statement, execution_plan, program, run, set_

    engine = runners.import_engine()
    typed = program([
        data_statement("out"),
        set_("items"),
        *(assign(f"v_{function}", _typed_call(source)) for function, source in CALLS),
        run(),
    ])
    result = runners.run_engine(engine, json.dumps(typed), {"items": data.items(rows)}, execution_plan())
    assert result.outputs["out"].num_rows == rows


# The implementation behind each name, where one serves several.
IMPLEMENTATION = {"trim": "strip", "lengthn": "length", "cmiss": "nmiss", "__dsl_concat__": "cat"}


def inclusive_costs(annotation: str) -> dict[str, int]:
    costs = {}
    for line in annotation.splitlines():
        match = re.match(r"\s*([\d,]+) \([^)]*\)\s+\S*?varnel::(\w+)(?:\[abi:cxx11\])?\(", line)
        if match:
            costs.setdefault(match.group(2), int(match.group(1).replace(",", "")))
    return costs


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args(sys.argv[1:] if argv is None else argv)
    if args.child:
        child_main(args.rows)
        return 0
    for tool in ("valgrind", "callgrind_annotate"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is not on PATH")
    with tempfile.TemporaryDirectory() as directory:
        out_file = pathlib.Path(directory) / "callgrind.out"
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
                        sys.executable, __file__, "--child", "--rows", str(args.rows)],
                       check=True, stderr=subprocess.DEVNULL)
        annotation = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", str(out_file)],
                                    check=True, capture_output=True, text=True).stdout
    costs = inclusive_costs(annotation)
    if "find_builtin_function" not in costs:
        raise SystemExit("no symbols of the engine in the profile: build with -DVARNEL_STRIP_MODULE=OFF")
    print(f"callgrind instructions per call, {args.rows:,} rows of bench/data.py items\n")
    print(f"{'function':<10} {'call':<26} {'instructions':>12}")
    for function, source in CALLS:
        implementation = IMPLEMENTATION.get(function, function)
        cost = costs.get(f"builtin_{implementation}", costs.get(f"eval_{implementation}", 0))
        print(f"{function:<10} {source:<26} {cost / args.rows:>12.0f}")
    lookups = args.rows * len(CALLS)
    print(f"\ntable lookup per call (find_builtin_function): {costs['find_builtin_function'] / lookups:.0f}")
    dispatch = costs.get("evaluate_function_with_context", 0) - costs.get("call_builtin_function", 0)
    print(f"dispatch per call, lookup included (evaluate_function_with_context): {dispatch / lookups:.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
