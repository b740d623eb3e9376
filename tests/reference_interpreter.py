"""A small interpreter of the data language, written from the language's rules
for the differential test (test_differential.py): it runs the programs of
random_programs.py over Python lists and gives the output rows, or the one
diagnostic the run ends with.

It knows only what the generator produces: numbers, integers, booleans,
texts and missing values; arithmetic, comparisons, logic; IF/ELSE chains, DO
groups and loops, the sum statement, RETAIN, BY flags, IN=, END= and
INDSNAME=, DELETE, STOP, a WHERE statement, OUTPUT to targets with KEEP=,
DROP=, RENAME=, FIRSTOBS=, OBS= and WHERE=, and the program's KEEP, DROP and
RENAME. Values are Python objects: None (missing), bool, int (an integer
column), float, str. Python's bool is a subclass of int; every test here
looks at the exact type.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field

EPSILON = 2.220446049250313e-16
INT64_MAX = 2**63 - 1
INT64_MIN = -(2**63)


class LanguageError(Exception):
    """A failure with the message the engine reports."""


class Diagnostic(Exception):
    def __init__(self, code, location, message):
        super().__init__(message)
        self.record = {"code": code, "severity": "error", "location": location, "message": message}


# ------------------------------------------------------------------ values


def kind(value):
    if value is None:
        return "null"
    if type(value) is bool:
        return "bool"
    if type(value) is int:
        return "int"
    if type(value) is float:
        return "num"
    if type(value) is str:
        return "text"
    raise TypeError(value)


def to_number(value, context):
    k = kind(value)
    if k == "null":
        return 0.0
    if k == "bool":
        return 1.0 if value else 0.0
    if k == "int":
        if float(value) != value:
            raise LanguageError(f"exact integer requires lossless numeric coercion during {context}: "
                                f"Integer({value}) cannot be represented losslessly as f64")
        return float(value)
    if k == "num":
        return value
    number = parse_number(value)
    if number is None:
        raise LanguageError(f"numeric value required, got '{value}'")
    return number


def parse_number(text):
    # The generator's texts never read as numbers except plain decimals.
    try:
        if text.strip() != text or not text:
            return None
        return float(text)
    except ValueError:
        return None


def truth(value):
    k = kind(value)
    if k == "null":
        return False
    if k == "bool":
        return value
    if k == "int":
        return value != 0
    if k == "num":
        return abs(value) >= EPSILON
    number = parse_number(value)
    if number is None:
        raise LanguageError(f"boolean value required, got '{value}'")
    return abs(number) >= EPSILON


def ieee(op, a, b):
    if op == "+":
        return a + b
    if op == "-":
        return a - b
    if op == "*":
        return a * b
    if op == "/":
        if b == 0.0:
            if a == 0.0 or math.isnan(a):
                return math.nan
            return math.copysign(math.inf, a) * math.copysign(1.0, b)
        return a / b
    if op == "mod":
        if b == 0.0 or math.isinf(a) or math.isnan(a) or math.isnan(b):
            return math.nan
        return math.fmod(a, b)
    if op == "**":
        return c_pow(a, b)
    raise ValueError(op)


def c_pow(a, b):
    """pow() of the C library. Python's math.pow takes the same special cases
    (infinities, pow(x, 0) = 1, pow(1, y) = 1) and raises where C returns
    NaN (a negative base with a fractional exponent), infinity (overflow) or
    a signed infinity (zero to a negative power)."""
    odd = math.isfinite(b) and float(b).is_integer() and int(b) % 2 == 1
    try:
        return math.pow(a, b)
    except OverflowError:
        return -math.inf if a < 0 and odd else math.inf
    except ValueError:
        if a == 0.0:
            return math.copysign(math.inf, a) if odd else math.inf
        return math.nan


def arithmetic(op, left, right):
    if left is None or right is None:
        return None
    if op == "+" and kind(left) == "text" and kind(right) == "text":
        return left + right
    a = to_number(left, "numeric expression")
    b = to_number(right, "numeric expression")
    return ieee(op, a, b)


NUMERIC_KINDS = ("int", "num", "bool")


def numeric_equal(left, right, context):
    a = to_number(left, context)
    b = to_number(right, context)
    return a == b or abs(a - b) < EPSILON


def equal(left, right, context):
    lk, rk = kind(left), kind(right)
    if lk == "int" and rk == "int":
        return left == right
    if lk in NUMERIC_KINDS:
        return numeric_equal(left, right, context)
    if lk == rk:
        return left == right  # texts byte for byte, missing equals missing
    if rk in NUMERIC_KINDS:
        return numeric_equal(left, right, context)
    return False


def order(left, right, context):
    """-1, 0 or 1."""
    lk, rk = kind(left), kind(right)
    if lk == "int" and rk == "int":
        return (left > right) - (left < right)
    if lk == "text" and rk == "text":
        a, b = left.encode(), right.encode()
        return (a > b) - (a < b)
    a = to_number(left, context)
    b = to_number(right, context)
    if math.isnan(a) or math.isnan(b):
        raise LanguageError("comparison failed")
    return (a > b) - (a < b)


def compare(op, left, right, context="expression comparison"):
    if op in ("==", "="):
        return equal(left, right, context)
    if op == "!=":
        return not equal(left, right, context)
    sign = order(left, right, context)
    return {"<": sign < 0, "<=": sign <= 0, ">": sign > 0, ">=": sign >= 0}[op]


def snap(value):
    """How the output shows a number: the shortest of up to 13 decimals that
    stays within max(|x|, 1) * 1e-12 of it, halves rounded away from zero."""
    if not math.isfinite(value):
        return value
    tolerance = max(abs(value), 1.0) * 1e-12
    for k in range(14):
        scale = 10.0**k
        scaled = value * scale
        whole = math.floor(abs(scaled))
        rounded = whole + 1.0 if abs(scaled) - whole >= 0.5 else whole
        candidate = math.copysign(rounded, scaled) / scale
        if abs(value - candidate) <= tolerance:
            return 0.0 if candidate == 0.0 else candidate
    return 0.0 if value == 0.0 else value


def key(name):
    return name.strip().upper()


# ------------------------------------------------------------- programs


@dataclass
class Target:
    name: str
    keep: list = field(default_factory=list)
    drop: list = field(default_factory=list)
    rename: dict = field(default_factory=dict)
    firstobs: int | None = None
    obs: int | None = None
    where: tuple | None = None  # (column, operator, constant)


@dataclass
class Program:
    """Statements are tuples:
        ("assign", name, expr)          ("sum", name, expr)
        ("if", [(cond, body)], else_body_or_None)   body: ("inline", stmt) or ("block", [stmt])
        ("subset", cond)                ("do", var, start, end, [stmt])
        ("delete",) ("stop",)           ("output", [target names])
    Expressions: ("lit", value) ("var", name) ("bin", op, l, r) ("neg", e) ("not", e).
    """

    sources: list  # [(dataset name, {column: [values]}, column order, in_var or None)]
    statements: list
    targets: list  # [Target]
    by: list = field(default_factory=list)
    retain: list = field(default_factory=list)
    keep: list = field(default_factory=list)
    drop: list = field(default_factory=list)
    rename: dict = field(default_factory=dict)
    where: tuple | None = None
    end_var: str | None = None
    indsname_var: str | None = None
    # The order in which the program's statements name the variables it may
    # assign (assignment and sum targets, RETAIN, DO loop variables).
    mutable_names: list = field(default_factory=list)
    suppress_implicit_output: bool = False


class RowEnded(Exception):
    pass


class Stopped(Exception):
    pass


def ascii_in(names, name):
    return any(entry.lower() == name.lower() for entry in names)


def project(columns, keep, drop, rename):
    """columns: [(name, key of the value it reads)] -> the same after KEEP,
    DROP and RENAME."""
    if not keep and not drop and not rename:
        return columns
    result = []
    for name, source_key in columns:
        if keep and not ascii_in(keep, name):
            continue
        if ascii_in(drop, name):
            continue
        new_name = name
        for old, new in rename.items():
            if old.lower() == name.lower():
                new_name = new
                break
        result.append((new_name, source_key))
    return result


class Run:
    def __init__(self, program: Program):
        self.p = program
        self.retained = {}
        self.sum_totals = {}
        self.counters = {}
        self.outputs = {t.name: {"columns": [], "rows": []} for t in program.targets}
        self.automatic_names = {"_N_", "_ERROR_"}
        for _, _, _, in_var in program.sources:
            if in_var:
                self.automatic_names.add(key(in_var))
        for name in (program.end_var, program.indsname_var):
            if name:
                self.automatic_names.add(key(name))
        self.excluded = [s[3] for s in program.sources if s[3]]
        self.excluded += [n for n in (program.indsname_var, program.end_var) if n]
        for variable in program.by:
            self.excluded += [p + variable for p in ("first.", "FIRST.", "last.", "LAST.")]

    # --- names of the current row

    def visible(self, name_key):
        return name_key in self.source_keys or name_key in self.owned_keys

    def read(self, name):
        k = key(name)
        if k in self.automatic:
            return self.automatic[k]
        if k in self.assigned:
            return self.assigned[k]
        if k in self.source_keys:
            return self.source_row[k]
        return None

    def store(self, name, value):
        self.assigned[key(name)] = value

    # --- expressions

    def eval(self, expr):
        tag = expr[0]
        if tag == "lit":
            return expr[1]
        if tag == "var":
            return self.read(expr[1])
        if tag == "neg":
            value = self.eval(expr[1])
            if value is None:
                return None
            return -to_number(value, "numeric coercion" if expr[1][0] not in ("lit", "var") else "numeric expression")
        if tag == "not":
            return not truth(self.eval(expr[1]))
        _, op, l, r = expr
        left = self.eval(l)
        right = self.eval(r)
        if op in ("+", "-", "*", "/", "**", "mod"):
            return arithmetic(op, left, right)
        if op == "and":
            return truth(left) and truth(right)
        if op == "or":
            return truth(left) or truth(right)
        return compare(op, left, right)

    def condition(self, expr):
        return truth(self.eval(expr))

    # --- statements

    def run_block(self, statements):
        # Statements of a block stand in the statement list like any other:
        # only THEN and ELSE actions are inline.
        for statement in statements:
            self.execute(statement, top=True)

    def execute(self, statement, top):
        tag = statement[0]
        if tag == "assign":
            try:
                value = self.eval(statement[2])
            except LanguageError as error:
                if top:
                    raise LanguageError(f"assignment expression failed: 'stmt': {error}") from None
                raise
            self.store(statement[1], value)
        elif tag == "sum":
            self.sum(statement[1], statement[2])
        elif tag == "if":
            _, branches, otherwise = statement
            for cond, body in branches:
                if self.condition(cond):
                    self.run_body(body)
                    return
            if otherwise is not None:
                self.run_body(otherwise)
        elif tag == "subset":
            if not self.condition(statement[1]):
                raise RowEnded()
        elif tag == "do":
            _, var, start, stop, body = statement
            first = truncate(to_number(self.eval(start), "numeric coercion"))
            last = truncate(to_number(self.eval(stop), "numeric coercion"))
            i = first
            while i <= last:
                self.store(var, float(i))
                self.run_block(body)
                i += 1
        elif tag == "delete":
            raise RowEnded()
        elif tag == "stop":
            raise Stopped()
        elif tag == "output":
            names = []
            for target in statement[1]:
                normal = target.strip().upper()
                if normal.startswith("WORK."):
                    normal = normal[5:]
                if normal not in names:
                    names.append(normal)
            for name in names or [None]:
                self.route(name)
        else:
            raise ValueError(tag)

    def run_body(self, body):
        if body[0] == "inline":
            self.execute(body[1], top=False)
        else:
            self.run_block(body[1])

    def sum(self, name, increment_expr):
        increment_value = self.eval(increment_expr)
        increment = 0.0 if increment_value is None else to_number(increment_value, "numeric coercion")
        k = key(name)
        current = self.read(name)
        if current is None:
            base = 0.0 if k in self.assigned else self.sum_totals.get(k, 0.0)
        else:
            base = to_number(current, "numeric coercion")
        total = base + increment
        self.sum_totals[k] = total
        self.store(name, total)

    # --- output

    def target(self, name):
        for t in self.p.targets:
            if t.name.lower() == name.lower():
                return t
        raise LanguageError(f"Output target is not declared: {name}")

    def projected_columns(self, target):
        columns = [(name, key(name)) for name in self.source_columns]
        columns += [(name.strip(), key(name)) for name in self.p.mutable_names if key(name) not in self.source_keys]
        columns = project(columns, self.p.keep, self.p.drop, self.p.rename)
        return project(columns, target.keep, target.drop, target.rename)

    def column_value(self, name, source_key):
        if key(name) in self.automatic:
            return self.automatic[key(name)]
        return self.read(source_key)

    def route(self, name):
        target = self.target(name) if name is not None else self.p.targets[0]
        columns = self.projected_columns(target)
        where = "output:" + target.name.lower()
        if target.firstobs is not None and target.firstobs < 1:
            raise LanguageError(f"Invalid dataset option for output '{target.name.lower()}': "
                                "dataset option FIRSTOBS= must be positive")
        if target.obs is not None and target.obs < 0:
            raise LanguageError(f"Invalid dataset option for output '{target.name.lower()}': "
                                "dataset option OBS= must be non-negative")
        if target.where is not None:
            column, operator, constant = target.where
            found = [c for c in columns if key(c[0]) == key(column)]
            try:
                if key(column) in self.automatic:
                    value = self.automatic[key(column)]
                elif not found:
                    raise LanguageError(f"column '{column}' is not visible during dataset WHERE=")
                else:
                    value = self.column_value(*found[0])
                keep = compare(operator, value, constant, "dataset WHERE=")
            except LanguageError as error:
                raise LanguageError(f"Dataset option WHERE= evaluation failed for output "
                                    f"'{target.name.lower()}': {error}") from None
            if not keep:
                return
        if target.firstobs is not None or target.obs is not None:
            count = self.counters.get(where, 0) + 1
            self.counters[where] = count
            first = target.firstobs if target.firstobs is not None else 1
            if count < first:
                return
            if target.obs is not None and count >= first + target.obs:
                return
        out = self.outputs[target.name]
        row = {}
        for name, source_key in columns:
            if ascii_in(self.excluded, name):
                continue
            row[name] = self.column_value(name, source_key)
        out["rows"].append(row)

    def shape_targets(self):
        for target in self.p.targets:
            out = self.outputs[target.name]
            for name, _ in self.projected_columns(target):
                if ascii_in(self.excluded, name):
                    continue
                if not ascii_in(out["columns"], name):
                    out["columns"].append(name)

    # --- the row loop

    def run(self):
        total = sum(len(next(iter(columns.values()), [])) if columns else 0
                    for _, columns, _, _ in self.p.sources)
        sources = []
        for dataset, columns, order, in_var in self.p.sources:
            rows = len(columns[order[0]]) if order else 0
            sources.append((dataset, columns, order, in_var, rows))
        for dataset, columns, order, in_var, rows in sources:
            self.source_columns = order
            self.source_keys = {key(c) for c in order}
            self.owned_keys = {key(n) for n in self.p.mutable_names}
            self.shape_targets()
        iteration = 0
        try:
            for dataset, columns, order, in_var, rows in sources:
                self.source_columns = order
                self.source_keys = {key(c) for c in order}
                self.owned_keys = {key(n) for n in self.p.mutable_names}
                for r in range(rows):
                    iteration += 1
                    self.source_row = {key(c): columns[c][r] for c in order}
                    self.assigned = {}
                    self.automatic = {"_N_": float(iteration), "_ERROR_": 0.0}
                    for _, _, _, other_in in self.p.sources:
                        if other_in:
                            self.automatic[key(other_in)] = False
                    if in_var:
                        self.automatic[key(in_var)] = True
                    if self.p.indsname_var:
                        self.automatic[key(self.p.indsname_var)] = dataset
                    if self.p.end_var:
                        self.automatic[key(self.p.end_var)] = iteration == total and total > 0
                    for name in self.p.retain:
                        current = self.read(name)
                        if current is None and name in self.retained:
                            self.store(name, self.retained[name])
                    for variable in self.p.by:
                        current = self.read(variable)
                        first = r == 0 or not self.by_equal(columns, order, variable, r - 1, current)
                        last = r == rows - 1 or not self.by_equal(columns, order, variable, r + 1, current)
                        self.automatic["FIRST." + key(variable)] = first
                        self.automatic["LAST." + key(variable)] = last
                    if self.p.where is not None:
                        try:
                            keep = self.condition(self.p.where)
                        except LanguageError as error:
                            raise Diagnostic("RUNTIME_EXPRESSION_EVALUATION_ERROR", "where",
                                             f"Kovra WHERE evaluation failed: {error}") from None
                        if not keep:
                            continue
                    ended = stopped = False
                    try:
                        for statement in self.p.statements:
                            self.execute(statement, top=True)
                    except RowEnded:
                        ended = True
                    except Stopped:
                        stopped = True
                    except LanguageError as error:
                        raise Diagnostic("RUNTIME_EXPRESSION_EVALUATION_ERROR", "statement",
                                         f"Kovra statement execution failed: {error}") from None
                    for name in self.p.retain:
                        self.retained[name] = self.read(name)
                    if not ended and not self.p.suppress_implicit_output:
                        try:
                            self.route(None)
                        except LanguageError as error:
                            raise Diagnostic("RUNTIME_EXPRESSION_EVALUATION_ERROR", "output",
                                             f"Kovra output projection failed: {error}") from None
                    if stopped:
                        raise Stopped()
        except Stopped:
            pass
        result = {}
        for target in self.p.targets:
            out = self.outputs[target.name]
            result[target.name] = {column: [shown(row.get(column)) for row in out["rows"]]
                                   for column in out["columns"]}
        return result

    def by_equal(self, columns, order, variable, other_row, current):
        source_name = next((c for c in order if key(c) == key(variable)), None)
        other = columns[source_name][other_row] if source_name is not None else None
        if other is None and current is None and source_name is None:
            return True
        return equal(other, current, "BY")


def truncate(number):
    if math.isnan(number):
        return 0
    if number >= 2.0**63:
        return INT64_MAX
    if number <= -(2.0**63):
        return INT64_MIN
    return int(number)


def shown(value):
    return snap(value) if kind(value) == "num" else value


def run_program(program: Program):
    """The output columns by target ({target: {column: [values]}}), or the
    diagnostic record of a failed run."""
    try:
        return Run(program).run()
    except Diagnostic as diagnostic:
        return diagnostic.record
