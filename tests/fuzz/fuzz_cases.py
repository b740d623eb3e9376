"""Cases of the fuzz harness: each is built from one seed text alone, so that
a finding is reproduced by its seed.

A case is one call of execute_block or render_diagnostics_vedrin with a
payload built to probe one surface:

- program: the typed-program JSON of a random program, mutated (byte flips,
  truncation, deep nesting, huge numbers, values of the wrong type at a
  random key, keys dropped or added);
- payload: a valid payload whose containers, plan objects, apply() callables
  and catalogs are replaced by objects of the wrong kind, or by objects whose
  methods raise or lie;
- arrow: random programs over Arrow inputs of every supported and
  unsupported type, with nulls, slices, empty and many tiny batches, text
  that is not UTF-8, and streams that fail midway;
- render: random diagnostic records and source texts.

check_outcome judges what the call did: the result must have its exact
shape, output streams must read back as valid tables, and the only
exceptions allowed are the contract's ValueError and TypeError, the engine's
MemoryError, and exceptions the case itself raised, which must arrive
unchanged. A KeyboardInterrupt, SystemExit, MemoryError or other
non-Exception that the case raised must come out of the call as it was.
"""

from __future__ import annotations

import datetime
import decimal
import functools
import json
import math
import random
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable

import pyarrow as pa

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import typed_program as tp  # noqa: E402


class FuzzStop(BaseException):
    """A BaseException that is not an Exception, as a user might define."""


class FuzzError(Exception):
    pass


def fatal_exception(rng):
    return rng.choice([
        lambda: KeyboardInterrupt("fuzz interrupt"),
        lambda: SystemExit(7),
        lambda: MemoryError("fuzz memory"),
        lambda: FuzzStop("fuzz stop"),
    ])()


def ordinary_exception(rng):
    return rng.choice([
        lambda: RuntimeError("fuzz runtime"),
        lambda: ValueError("fuzz value"),
        lambda: TypeError("fuzz type"),
        lambda: KeyError("fuzz key"),
        lambda: ZeroDivisionError("fuzz zero"),
        lambda: FuzzError(""),
        lambda: UnicodeError("fuzz unicode"),
        lambda: AttributeError("fuzz attribute"),
    ])()


def is_fatal(exception: BaseException) -> bool:
    return isinstance(exception, MemoryError) or not isinstance(exception, Exception)


@dataclass
class Case:
    seed: str
    kind: str
    function: str  # "execute_block" or "render_diagnostics_vedrin"
    payload: Any
    # Every exception an object of the case raised, in order.
    raised: list = field(default_factory=list)
    # Exceptions raised where no Python caller can see them: inside an Arrow
    # stream's producer, which hands the engine only a message.
    producer_raised: list = field(default_factory=list)
    description: str = ""
    # Whether every input passes Arrow's full validation. Values the engine
    # passes through unchecked (a time64 past midnight) may make an output
    # fail it too; such outputs need only read back.
    inputs_valid: bool = True


class Raiser:
    """Builds exceptions for a case and remembers every one it raised."""

    def __init__(self, case: Case, rng: random.Random, fatal_share=0.3):
        self.case = case
        self.rng = rng
        self.fatal_share = fatal_share

    def make(self):
        if self.rng.random() < self.fatal_share:
            return fatal_exception(self.rng)
        return ordinary_exception(self.rng)

    def raising(self, exception=None, into=None):
        exception = exception if exception is not None else self.make()
        log = self.case.raised if into is None else into

        def function(*args, **kwargs):
            log.append(exception)
            raise exception

        return function


# ------------------------------------------------------------------ values

TEXTS = ["", "a", "x y", "caf\u00e9", "\u65e5\u672c\u8a9e", "\U0001f600", "tab\tnew\nline", "'quoted'",
         '"double"', "\u0000nul", "a" * 300, "\u0301combining", "\ufeffbom", " padded ", "WORK.a", "_N_"]
NUMBERS = ["0", "1", "-1", "2.5", ".5", "5.", "007", "9223372036854775807", "9223372036854775808", "0.1", "3",
           "179769313486231570000000000000000000000000000000000000000000000000000000000000000000000000000000"
           "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
           "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
           "0000000000000000000000000000000000000000000000000000000000000000000000000.5",
           "0.000000000000000000000000000000000000001", "12345678901234567.891"]
FUNCTIONS = ["abs", "apply", "cat", "cats", "catt", "catx", "ceil", "cmiss", "compress", "countw", "exp",
             "find", "floor", "hour", "index", "input", "int", "intck", "lag", "lead", "length", "lengthn",
             "log", "lowcase", "max", "mdy", "mean", "min", "missing", "mod", "nmiss", "pow", "propcase",
             "prxchange", "prxmatch", "put", "repeat", "reverse", "round", "scan", "shift", "sqrt", "strip",
             "substr", "sum", "today", "trim", "upcase", "year", "month", "day", "datepart", "intnx",
             "APPLY", "Put", "nosuchfunction", "__dsl_concat__", ""]
FORMATS = ["8.2", "z8.2", "comma10.2", "best.", "best12.", "time.", "yymmdd10.", "e8601da.", "yymmdd8.",
           "yymmdd6.", "e8601dt.", "$fmt.", "fmt", "comma10", "8.65536", "99999999999.2", ".", "", "$."]
BINARY_OPERATORS = ["+", "-", "*", "/", "**", "mod", "and", "or", "==", "!=", ">", ">=", "<", "<="]
# Spellings the program format refuses; a rough program uses them too.
ROUGH_OPERATORS = ["=", "<>", "^", "||", ""]
ROUGH_NUMBERS = ["123456789012345678901234567890", "18446744073709551616", "--1", "-", "", "+3", "-1e400",
                 "1e308", "1e15", "NaN", "inf", "0x10", "1_000", "1e"]
TYPE_EXPECTATIONS = ["int", "str", "bool", "float", "string", "dynamic", "list<int64>", "decimal128(10, 2)",
                     "decimal128( 38 , -3 )", "decimal128(300, 2)", "timestamp[us]", "timestamp[ns, tz=UTC]",
                     "timestamp[ms, tz=]", "timestamp[us,tz=UTC]", "time64[ns]", "time64[s]", "int64",
                     "uint64", "date32", "large_string", "no such type", "", "timestamp["]


def random_text(rng, rough=True):
    text = rng.choice(TEXTS)
    if rough and rng.random() < 0.1:
        text += chr(rng.choice([0xD800, 0xDFFF, 0x10FFFF, 0xFFFE, 0x80, 0x7F]))
    return text


def random_name(rng, columns=()):
    if columns and rng.random() < 0.7:
        return rng.choice(columns)
    return rng.choice(["x", "y", "z", "s", "X", "n1", "_N_", "_ERROR_", "first.x", "last.x", "in_a",
                       "i", "arr", " x ", "", "\u00e9t\u00e9", "a" * 200, "WORK.x"])


# ------------------------------------------------------------------ programs


def random_expression(rng, columns, depth=0, registry=(), rough=False):
    choice = rng.random()
    if depth > 3 or choice < 0.3:
        leaf = rng.random()
        if leaf < 0.35:
            return tp.name(random_name(rng, columns))
        if leaf < 0.6:
            return tp.num(rng.choice(NUMBERS + ROUGH_NUMBERS if rough else NUMBERS))
        if leaf < 0.8:
            return tp.text(random_text(rng, rough))
        if leaf < 0.9:
            return tp.missing()
        return tp.fmt(rng.choice(FORMATS))
    sub = lambda: random_expression(rng, columns, depth + 1, registry, rough)  # noqa: E731
    if choice < 0.5:
        return tp.binary(rng.choice(BINARY_OPERATORS + ROUGH_OPERATORS if rough else BINARY_OPERATORS), sub(), sub())
    if choice < 0.6:
        return tp.unary(rng.choice(["-", "not", "+", "!"] if rough else ["-", "not"]), sub())
    if choice < 0.8:
        function = rng.choice(FUNCTIONS)
        arguments = [sub() for _ in range(rng.randint(0, 4))]
        if function.lower() == "apply" and registry and rng.random() < 0.8:
            arguments.insert(0, tp.text(rng.choice(registry)))
        if function.lower() in ("put", "input") and rng.random() < 0.7:
            arguments = [sub(), tp.fmt(rng.choice(FORMATS))]
        return tp.call(function, *arguments)
    if choice < 0.87:
        return tp.concat(*[sub() for _ in range(rng.randint(0 if rough else 2, 4))])
    if choice < 0.94:
        return tp.subscript(rng.choice(["arr", "ARR", "nope"]), sub())
    return tp.deferred_expr("fuzz cause", display_text="fuzz")


def random_statement(rng, columns, targets, registry, depth=0, rough=False):
    expr = lambda: random_expression(rng, columns, registry=registry, rough=rough)  # noqa: E731
    variable = lambda: random_name(rng, columns + ["y", "z", "total"])  # noqa: E731
    choice = rng.randrange(19)
    if choice <= 4:
        return [tp.assign(variable(), expr())]
    if choice == 5:
        return [tp.sum_(variable(), expr())]
    if choice == 6:
        def action():
            nested = [] if depth > 1 else random_statement(rng, columns, targets, registry, depth + 1, rough)
            return nested[0] if nested else None

        statements = [tp.if_(expr(), then=action(), subset=rng.random() < 0.2)]
        if rng.random() < 0.5:
            statements.append(tp.else_(action()))
        return statements
    if choice == 7:
        end = tp.num(str(rng.choice([0, 1, 3, 10, -2])))
        body = random_statement(rng, columns, targets, registry, depth + 1, rough) if depth < 2 else []
        if rough and rng.random() < 0.3:
            return [tp.do(rng.choice(["i", None]), rng.choice([None, tp.num("1")]), end)] + body + [tp.end()]
        return [tp.do(rng.choice(["i", "j"]), tp.num("1"), end)] + body + [tp.end()]
    if choice == 8:
        chosen = rng.sample(targets, rng.randint(0, len(targets)))
        return [tp.output(*chosen)] if rng.random() < 0.9 else [tp.output("undeclared")]
    if choice == 9:
        return [tp.where(expr())]
    if choice == 10:
        return [rng.choice([tp.keep, tp.drop, tp.retain])(*[variable() for _ in range(rng.randint(1, 3))])]
    if choice == 11:
        return [tp.by(*rng.sample(columns, min(len(columns), rng.randint(1, 2))))] if columns else []
    if choice == 12:
        names = [variable() for _ in range(rng.randint(0, 3))]
        index = tp.num(str(rng.choice([1, 2, 0, -1, 99])))
        return [tp.array("arr", names, declared_size=rng.choice([None, len(names), 5])),
                tp.assign(tp.element_target("arr", index), expr())]
    if choice == 13:
        return [tp.delete()] if rng.random() < 0.5 else [tp.stop()]
    if choice == 14:
        return [tp.rename({variable(): variable()})]
    if choice == 15:
        return [tp.label()]
    if choice == 16:
        return [tp.deferred("IF", "fuzz deferred")]
    if choice == 17:
        return [tp.skipped()] if rng.random() < 0.2 else [tp.assign(variable(), expr())]
    if depth >= 2:
        return []
    return [tp.do(), *random_statement(rng, columns, targets, registry, depth + 1, rough), tp.end()]


def random_program(rng, columns, sources=("a",), registry=()):
    # Most programs pass validation, so that the run gets past the reader;
    # a rough one spells what the format refuses.
    rough = rng.random() < 0.1
    targets = rng.choice([["out"], ["out", "other"], ["Out", "work.other"], [], ["out", "out"]])
    statements = [tp.data(*targets), tp.set_(*sources, indsname=rng.choice([None, "src"]),
                                               end=rng.choice([None, "eof"]))]
    for _ in range(rng.randint(0, 6)):
        statements += random_statement(rng, list(columns), targets or ["out"], registry, rough=rough)
    statements.append(tp.run())
    options = {}
    for target in targets:
        if rng.random() < 0.2:
            options[target] = tp.options(keep=[random_name(rng, columns)], firstobs=rng.choice([None, 1, 2]),
                                         where=rng.choice([None, tp.where_cmp("x", ">", 1)]))
        else:
            options[target] = tp.options()
    return tp.program(statements, output_targets=targets,
                      suppress_implicit_output=rng.random() < 0.1, effective_output_options=options)


# ----------------------------------------------------------- JSON mutations

WRONG_VALUES = [None, 0, -1, 1.5, "x", "", [], {}, True, [None], {"tag": "nope"}, 10 ** 30, -(10 ** 30)]


def random_path(rng, value, keyed=False):
    """The path of a random node, found by a random descent: each level
    stops with some chance or goes on into a random child. With keyed, the
    path ends at a dict key."""
    path = ()
    while True:
        children = list(value.items()) if isinstance(value, dict) else list(enumerate(value)) \
            if isinstance(value, list) else []
        if not children or (path and rng.random() < 0.25):
            if keyed and (not path or not isinstance(path[-1], str)):
                return None
            return path
        step, value = rng.choice(children)
        path += (step,)


def replace_at(value, path, new):
    if not path:
        return new
    parent = value
    for step in path[:-1]:
        parent = parent[step]
    parent[path[-1]] = new
    return value


def deep_expression_text(rng, depth):
    """JSON text of an expression nested depth levels deep, written out
    directly: the json module itself recurses."""
    span = json.dumps(tp.span())
    kind = rng.choice(["unary", "binary", "call", "concat"])
    leaf = json.dumps(tp.num("1"))
    if kind == "unary":
        head, tail = f'{{"tag": "unary", "span": {span}, "origin": null, "operator": "-", "operand": ', "}"
    elif kind == "binary":
        head = f'{{"tag": "binary", "span": {span}, "origin": null, "operator": "+", "right": {leaf}, "left": '
        tail = "}"
    elif kind == "call":
        head, tail = f'{{"tag": "call", "span": {span}, "origin": null, "name": "abs", "arguments": [', "]}"
    else:
        head, tail = f'{{"tag": "concat", "span": {span}, "origin": null, "parts": [', "]}"
    return head * depth + leaf + tail * depth


MARKER = "\u0000FUZZ-MARK\u0000"


def deep_json(value, depth, rng):
    opening, closing = rng.choice([("[", "]"), ('{"a":', "}")])
    return opening * depth + json.dumps(value) + closing * depth


def mutate_program_json(rng, prog):
    choice = rng.randrange(8)
    if choice == 0:  # bytes flipped
        data = bytearray(json.dumps(prog).encode())
        for _ in range(rng.randint(1, 8)):
            if data:
                data[rng.randrange(len(data))] = rng.randrange(256)
        return data.decode("utf-8", "replace"), "byte flips"
    if choice == 1:  # truncated
        text = json.dumps(prog)
        return text[: rng.randrange(len(text) + 1)], "truncation"
    if choice == 2:  # a value of the wrong type at a random key
        path = random_path(rng, prog)
        return json.dumps(replace_at(prog, path, rng.choice(WRONG_VALUES))), f"wrong type at {path}"
    if choice == 3:  # huge and odd numbers
        text = json.dumps(prog)
        for number in ["1", "0", "2"]:
            text = text.replace(f": {number},", ": " + rng.choice(
                ["1e999", "-1e999", "18446744073709551616", "-9223372036854775809", "1.0", "1e2", "-0"]) + ",", 1)
        return text, "huge numbers"
    if choice == 4:  # deep nesting of expressions
        depth = rng.choice([50, 50, 500, 500, 5000, 50000])
        prog["statements"].insert(-1, tp.assign("deep", MARKER))
        text = json.dumps(prog).replace(json.dumps(MARKER), deep_expression_text(rng, depth))
        return text, f"expression {depth} deep"
    if choice == 5:  # deep nesting of raw JSON
        depth = rng.choice([10, 100, 1000, 100000])
        path = random_path(rng, prog) or ("statements",)
        text = json.dumps(replace_at(prog, path, MARKER))
        return text.replace(json.dumps(MARKER), deep_json(1, depth, rng)), f"JSON {depth} deep at {path}"
    if choice == 6:  # a key dropped or added
        path = None
        while path is None:
            path = random_path(rng, prog, keyed=True)
        parent = prog
        for step in path[:-1]:
            parent = parent[step]
        if rng.random() < 0.5:
            del parent[path[-1]]
            return json.dumps(prog), f"key dropped at {path}"
        parent["unexpected_key"] = 1
        return json.dumps(prog), f"key added beside {path}"
    text = json.dumps(prog)  # a duplicated key, or trailing garbage
    if rng.random() < 0.5:
        return text[:-1] + ', "version": 1}', "duplicate key"
    return text + rng.choice([" ", "x", "{}", "\u0000", "]"]), "trailing text"


# ------------------------------------------------------------ Arrow inputs


def random_values(rng, kind, rows):
    nulls = rng.random() < 0.5

    def maybe(value):
        return None if nulls and rng.random() < 0.3 else value

    if kind == "int":
        return [maybe(rng.choice([0, 1, -1, 2 ** 31 - 1, -(2 ** 31), rng.randint(-1000, 1000)])) for _ in range(rows)]
    if kind == "int64":
        return [maybe(rng.choice([0, 2 ** 63 - 1, -(2 ** 63), rng.randint(-10 ** 6, 10 ** 6)])) for _ in range(rows)]
    if kind == "uint64":
        return [maybe(rng.choice([0, 1, 2 ** 63, 2 ** 64 - 1])) for _ in range(rows)]
    if kind == "float":
        return [maybe(rng.choice([0.0, -0.0, 1.5, math.inf, -math.inf, math.nan, 1e308, 5e-324, 0.1]))
                for _ in range(rows)]
    if kind == "text":
        return [maybe(random_text(rng).replace("\ud800", "").encode("utf-8", "replace").decode()) for _ in range(rows)]
    if kind == "bool":
        return [maybe(rng.random() < 0.5) for _ in range(rows)]
    return [None] * rows


def random_array(rng, rows):
    """A column of a random Arrow type: supported, nested or unsupported."""
    kind = rng.randrange(32)
    if kind == 0:
        return pa.nulls(rows)
    if kind == 1:
        return pa.array(random_values(rng, "bool", rows), pa.bool_())
    if kind in (2, 3):
        return pa.array(random_values(rng, "int", rows), rng.choice([pa.int8(), pa.int16(), pa.int32()]),
                        safe=False)
    if kind == 4:
        return pa.array(random_values(rng, "int64", rows), pa.int64())
    if kind == 5:
        return pa.array([None if v is None else abs(v) for v in random_values(rng, "int", rows)],
                        rng.choice([pa.uint8(), pa.uint16(), pa.uint32()]), safe=False)
    if kind == 6:
        return pa.array(random_values(rng, "uint64", rows), pa.uint64())
    if kind in (7, 8):
        return pa.array(random_values(rng, "float", rows), rng.choice([pa.float32(), pa.float64()]))
    if kind == 9:
        unit = rng.choice(["s", "ms", "us", "ns"])
        return pa.array(random_values(rng, "int64", rows), pa.int64()).cast(
            pa.timestamp(unit, tz=rng.choice([None, "UTC", "Europe/Paris", "+05:30"])), safe=False)
    if kind == 10:
        return pa.array(random_values(rng, "int", rows), pa.int32()).cast(pa.date32(), safe=False)
    if kind == 11:
        return pa.array(random_values(rng, "int64", rows), pa.int64()).cast(pa.date64(), safe=False)
    if kind == 12:
        unit = rng.choice(["s", "ms"])
        return pa.array(random_values(rng, "int", rows), pa.int32()).cast(pa.time32(unit), safe=False)
    if kind == 13:
        unit = rng.choice(["us", "ns"])
        return pa.array(random_values(rng, "int64", rows), pa.int64()).cast(pa.time64(unit), safe=False)
    if kind in (14, 15):
        return pa.array(random_values(rng, "text", rows), rng.choice([pa.string(), pa.large_string()]))
    if kind == 16:  # text that is not UTF-8
        raw = [None if rng.random() < 0.2 else bytes(rng.randrange(256) for _ in range(rng.randint(0, 4)))
               for _ in range(rows)]
        return pa.array(raw, pa.binary()).view(pa.string())
    if kind == 17:
        precision = rng.randint(1, 38)
        scale = rng.randint(-3, precision)
        values = [None if rng.random() < 0.3 else rng.randint(-(10 ** min(precision, 18)), 10 ** min(precision, 18))
                  for _ in range(rows)]
        storage = pa.array(values, pa.int64()).cast(pa.decimal128(38, 0))
        return storage.view(pa.decimal128(precision, scale)) if scale >= 0 or rng.random() < 0.5 else storage
    if kind == 18:
        return pa.array(random_values(rng, "text", rows), pa.string()).dictionary_encode()
    if kind == 19:
        return pa.array(random_values(rng, "int", rows), pa.int64()).dictionary_encode()
    if kind == 20:
        return pa.array([None if rng.random() < 0.2 else random_values(rng, "int", rng.randint(0, 3))
                         for _ in range(rows)], rng.choice([pa.list_(pa.int64()), pa.large_list(pa.int64())]))
    if kind == 21:
        return pa.array([None if rng.random() < 0.2 else {"k": rng.randint(0, 9), "t": random_text(rng)[:5]}
                         for _ in range(rows)], pa.struct([("k", pa.int64()), ("t", pa.string())]))
    if kind == 22:
        return pa.array([[rng.randint(0, 9), rng.randint(0, 9)] for _ in range(rows)], pa.list_(pa.int32(), 2))
    if kind == 23:
        return pa.array([None if rng.random() < 0.2 else [("k", rng.randint(0, 9))] for _ in range(rows)],
                        pa.map_(pa.string(), pa.int64()))
    if kind == 24:
        return pa.array(random_values(rng, "float", rows), pa.float64()).cast(pa.float16())
    if kind == 25:
        return pa.array([None if rng.random() < 0.2 else b"\x00\xff" for _ in range(rows)],
                        rng.choice([pa.binary(), pa.large_binary(), pa.binary(2)]))
    if kind == 26:
        return pa.array(random_values(rng, "int64", rows), pa.int64()).cast(
            pa.duration(rng.choice(["s", "ms", "us", "ns"])))
    if kind == 27:
        return pa.array(random_values(rng, "text", rows), pa.string_view())
    if kind == 28:
        values = pa.array(random_values(rng, "int", rows), pa.int64())
        return pa.RunEndEncodedArray.from_arrays(list(range(1, rows + 1)), values) if rows else values
    if kind == 29:
        return pa.array([None if rng.random() < 0.2 else [random_text(rng)[:4]] for _ in range(rows)],
                        pa.list_(pa.string()))
    # Further types the engine does not read.
    other = rng.randrange(5)
    if other == 0:
        return pa.UnionArray.from_sparse(pa.array([0] * rows, pa.int8()),
                                         [pa.array(random_values(rng, "int", rows), pa.int64()),
                                          pa.array(random_values(rng, "text", rows), pa.string())])
    if other == 1:
        return pa.array([[1, 2]] * rows, pa.list_view(pa.int64()))
    if other == 2:
        return pa.array([None] * rows, pa.month_day_nano_interval())
    if other == 3:
        return pa.array([decimal.Decimal("1.5")] * rows, pa.decimal256(40, 2))
    return pa.array(random_values(rng, "text", rows), pa.string()).dictionary_encode().cast(
        pa.dictionary(pa.int8(), pa.large_string()))


def random_table(rng, columns=None):
    rows = rng.choice([0, 1, 2, 3, 5, 8, 20, 100])
    count = rng.randint(1, 6) if columns is None else len(columns)
    names = columns or [rng.choice(["x", "y", "s", "n1", "X", "t", "l", "d", "\u00e9", " x"]) + str(i)
                        for i in range(count)]
    if rng.random() < 0.1 and names:
        names[-1] = names[0]  # a repeated column name
    arrays = []
    for _ in names:
        try:
            arrays.append(random_array(rng, rows))
        except (pa.ArrowInvalid, pa.ArrowNotImplementedError, OverflowError, ValueError, TypeError):
            arrays.append(pa.nulls(rows))
    return pa.Table.from_arrays(arrays, names=names)


def batched(rng, table):
    """The table as a list of batches: whole, sliced, tiny, with empty ones."""
    if table.num_rows == 0 or rng.random() < 0.3:
        batches = table.to_batches()
    elif rng.random() < 0.5:
        batches = [table.slice(i, 1).combine_chunks().to_batches()[0] for i in range(table.num_rows)]
    else:
        batches, start = [], 0
        while start < table.num_rows:
            size = rng.randint(0, 4)
            batches.extend(table.slice(start, size).to_batches() or [])
            start += max(size, 1) if size else 0
            if size == 0:
                batches.append(table.slice(0, 1).combine_chunks().to_batches()[0].slice(0, 0))
    return batches


def stream_object(rng, case, table):
    """An "arrow_array_stream" capsule over the table, or over a producer that fails midway."""
    if rng.random() < 0.15:
        batches = batched(rng, table)
        fail_after = rng.randint(0, len(batches))
        exception = ordinary_exception(rng) if rng.random() < 0.7 else fatal_exception(rng)

        def produce():
            for index, batch in enumerate(batches):
                if index == fail_after:
                    case.producer_raised.append(exception)
                    raise exception
                yield batch
            if fail_after == len(batches):
                case.producer_raised.append(exception)
                raise exception

        return pa.RecordBatchReader.from_batches(table.schema, produce()).__arrow_c_stream__()
    if rng.random() < 0.5:
        return pa.RecordBatchReader.from_batches(table.schema, batched(rng, table)).__arrow_c_stream__()
    return table.__arrow_c_stream__()


# ------------------------------------------------------ lying containers


class LyingSequence:
    """len() says one thing, indexing does another."""

    def __init__(self, rng, raiser, items):
        self.rng, self.raiser, self.items = rng, raiser, items

    def __len__(self):
        return len(self.items) + self.rng.choice([0, 1, 5])

    def __getitem__(self, index):
        if index >= len(self.items):
            if self.rng.random() < 0.5:
                raise IndexError(index)
            self.raiser.raising()()
        return self.items[index]


class LyingPlan:
    """A plan object whose attributes are right, wrong, absent or raising."""

    def __init__(self, rng, raiser, values):
        self._rng, self._raiser, self._values = rng, raiser, values

    def __getattr__(self, name):
        roll = self._rng.random()
        if roll < 0.15:
            self._raiser.raising()()
        if roll < 0.3:
            return self._rng.choice(WRONG_VALUES + [LyingSequence(self._rng, self._raiser, ["x"])])
        if name in self._values:
            return self._values[name]
        raise AttributeError(name)


class LyingMapping:
    """An object with get() and items() that raise or return odd things."""

    def __init__(self, rng, raiser, values):
        self._rng, self._raiser, self._values = rng, raiser, values

    def get(self, key, default=None):
        roll = self._rng.random()
        if roll < 0.2:
            self._raiser.raising()()
        if roll < 0.35:
            return self._rng.choice(WRONG_VALUES)
        return self._values.get(key, default)

    def items(self):
        roll = self._rng.random()
        if roll < 0.2:
            self._raiser.raising()()
        if roll < 0.4:
            return [("a",), ("k", 1, 2), 5, ("k", "v")]
        return list(self._values.items())


class OddObject:
    """A value whose conversions raise or give strange answers."""

    def __init__(self, rng, raiser):
        self._rng, self._raiser = rng, raiser
        self._exception = raiser.make()

    def __float__(self):
        if self._rng.random() < 0.5:
            self._raiser.case.raised.append(self._exception)
            raise self._exception
        return math.nan

    def __str__(self):
        self._raiser.case.raised.append(self._exception)
        raise self._exception

    def __index__(self):
        return 2 ** 70


def odd_python_value(rng, raiser, depth=0):
    choice = rng.randrange(14)
    if choice == 0:
        return OddObject(rng, raiser)
    if choice == 1:
        return 10 ** rng.choice([1, 18, 19, 30, 400])
    if choice == 2:
        return decimal.Decimal(rng.choice(["NaN", "sNaN", "Infinity", "-0", "1e-999999", "123.456"]))
    if choice == 3:
        return datetime.datetime(rng.choice([1, 1970, 9999]), 1, 1, tzinfo=rng.choice([None, datetime.timezone.utc]))
    if choice == 4:
        return datetime.date(rng.choice([1, 2000, 9999]), 12, 31)
    if choice == 5:
        return datetime.time(23, 59, 59, 999999)
    if choice == 6:
        return [odd_python_value(rng, raiser, depth + 1) for _ in range(rng.randint(0, 3))] if depth < 3 else []
    if choice == 7:
        return {random_text(rng): odd_python_value(rng, raiser, depth + 1) for _ in range(2)} if depth < 3 else {}
    if choice == 8:
        return b"\xff bytes"
    if choice == 9:
        return random_text(rng)
    if choice == 10:
        return rng.choice([True, False, None, math.nan, -0.0, math.inf])
    if choice == 11:
        nested = []
        for _ in range(rng.choice([10, 1000])):
            nested = [nested]
        return nested
    if choice == 12:
        return (1, "two", None)
    return object()


def apply_registry(rng, raiser):
    registry = {}
    for name in ["f", "g", "F"]:
        roll = rng.random()
        if roll < 0.15:
            registry[name] = raiser.raising()
        elif roll < 0.25:
            registry[name] = rng.choice(WRONG_VALUES)
        else:
            value = odd_python_value(rng, raiser)
            registry[name] = lambda *args, value=value: value
    if rng.random() < 0.1:
        registry[rng.choice([1, None, b"f"])] = len
    return registry


def format_catalog(rng, raiser):
    roll = rng.random()
    if roll < 0.2:
        return rng.choice(WRONG_VALUES + [OddObject(rng, raiser)])
    try:
        numeric = {rng.choice(["fmt", "FMT.", "$fmt", ""]): {
            odd_python_value(rng, raiser) if rng.random() < 0.3 else 1: "one"} for _ in range(rng.randint(0, 2))}
        return {"formats": {"numeric": numeric, "character": {"fmt": {"a": rng.choice(["A", 1, None])}}},
                "informats": {"fmt": {"a": rng.choice([1.5, "x", None, OddObject(rng, raiser)])}}}
    except TypeError:  # an unhashable key
        return {}


# ------------------------------------------------------------------ cases

# Building a table and a program costs far more than running them, so most
# cases draw both from a pool whose entries are built from their own seeds
# (and kept once built), then vary everything else: the batches, the plan,
# the containers, the mutation. The rest are built fresh.
POOL_SIZE = 4096
FRESH_SHARE = 0.1
APPLY_TARGETS = ["f", "g", "F", "missing"]


@functools.lru_cache(maxsize=None)
def pooled(index):
    rng = random.Random(f"pool:{index}")
    table = random_table(rng)
    program = random_program(rng, table.column_names, registry=APPLY_TARGETS)
    return table, json.dumps(program), inputs_valid([table])


def inputs_valid(tables):
    for table in tables:
        try:
            table.validate(full=True)
        except pa.ArrowInvalid:
            return False
    return True


def table_and_program(case, rng, sources=("a",)):
    """A table, a program over its columns reading `sources`, and whether
    the table is valid."""
    if rng.random() < FRESH_SHARE:
        table = random_table(rng)
        program = random_program(rng, table.column_names, sources=sources, registry=APPLY_TARGETS)
        return table, program, inputs_valid([table])
    table, text, valid = pooled(rng.randrange(POOL_SIZE))
    program = json.loads(text)
    if tuple(sources) != ("a",):
        program["statements"][1] = tp.set_(*sources)
    return table, program, valid


def program_case(case, rng):
    table, prog, case.inputs_valid = table_and_program(case, rng)
    text, what = mutate_program_json(rng, prog)
    case.description = what
    case.payload = tp.payload(text, {"a": table})


def payload_case(case, rng):
    raiser = Raiser(case, rng)
    table, prog, case.inputs_valid = table_and_program(case, rng)
    handoff = {
        "projected_columns_by_target": {"out": rng.sample(table.column_names + ["y", "zz"], 2)},
        "rename_map_by_target": {"out": {table.column_names[0]: "renamed"}},
        "type_expectations_by_target": {"out": {c: rng.choice(TYPE_EXPECTATIONS) for c in table.column_names[:2]}},
    }
    if rng.random() < 0.5:
        for key in list(handoff):
            if rng.random() < 0.4:
                handoff[key] = rng.choice([LyingMapping(rng, raiser, handoff[key]), rng.choice(WRONG_VALUES)])
    loop_plan = tp.row_loop_plan(source_slot_order=rng.choice([[], table.column_names[::-1], "x",
                                                               LyingSequence(rng, raiser, ["x"])]))
    if rng.random() < 0.3:
        key = rng.choice(list(loop_plan))
        loop_plan[key] = rng.choice(WRONG_VALUES + [LyingSequence(rng, raiser, ["ROW_ONLY_STRATEGY"])])
    plan = {"row_loop_plan": loop_plan, "output_handoff_plan": handoff}
    roll = rng.random()
    if roll < 0.3:
        plan = LyingPlan(rng, raiser, plan)
    elif roll < 0.4:
        plan = rng.choice(WRONG_VALUES)
    payload = tp.payload(prog, {"a": table}, plan=plan,
                         preparation_kind=rng.choice(["none", "none", "prepared_set", "prepared_merge", "Prepared_Set"]),
                         apply_registry=apply_registry(rng, raiser) if rng.random() < 0.8 else None,
                         format_catalog=format_catalog(rng, raiser) if rng.random() < 0.3 else None)
    for _ in range(rng.randint(0, 2)):
        key = rng.choice(list(payload) + ["unknown"])
        payload[key] = rng.choice(WRONG_VALUES + [OddObject(rng, raiser), table, table.schema.__arrow_c_schema__()])
    if rng.random() < 0.1:
        case.payload = rng.choice([None, [], "payload", OddObject(rng, raiser)])
        case.description = "payload is not a dict"
        return
    case.payload = payload
    case.description = "payload containers"


def arrow_case(case, rng):
    sources = ["a", "b"] if rng.random() < 0.3 else ["a"]
    table, prog, case.inputs_valid = table_and_program(case, rng, sources)
    tables = {"a": table}
    if len(sources) == 2:
        other = pooled(rng.randrange(POOL_SIZE))[0] if rng.random() < 0.5 else table
        tables["b"] = other
        case.inputs_valid = case.inputs_valid and inputs_valid([other])
    columns = sorted({c for t in tables.values() for c in t.column_names})
    handoff = None
    if rng.random() < 0.5:
        handoff = {"type_expectations_by_target": {"out": {c: rng.choice(TYPE_EXPECTATIONS)
                                                           for c in rng.sample(columns, min(2, len(columns)))}}}
    payload = tp.payload(prog, None, plan=tp.execution_plan(output_handoff=handoff),
                         preparation_kind=rng.choice(["none", "prepared_set"]))
    payload["input_streams"] = {name: stream_object(rng, case, table) for name, table in tables.items()}
    case.payload = payload
    case.description = "arrow inputs " + ", ".join(f"{k}: {t.schema.types}" for k, t in tables.items())


def render_case(case, rng):
    case.function = "render_diagnostics_vedrin"
    source = "".join(rng.choice(["data out;", " set a;", "\n", "\t", "x = y + 1;", "\u00e9", "\U0001f600",
                                 "\r\n", "\u0000", "  ", "run;", "\u0301", "a" * 80]) for _ in range(rng.randint(0, 30)))

    def number():
        return rng.choice([0, 1, 2, 5, 10, 100, len(source), len(source) + 1, 2 ** 40, -1, 2 ** 64, 1.5, "3", None])

    def span():
        value = {k: number() for k in rng.sample(["start", "end", "line", "column", "end_line", "end_column"],
                                                 rng.randint(0, 6))}
        if rng.random() < 0.3:
            value["source_id"] = rng.choice(["<dsl>", "other", 1])
        return value if rng.random() < 0.9 else rng.choice(WRONG_VALUES)

    def text_or_wrong():
        return random_text(rng) if rng.random() < 0.9 else rng.choice(WRONG_VALUES)

    diagnostics = []
    for _ in range(rng.randint(0, 4)):
        record = {
            "code": text_or_wrong(), "severity": rng.choice(["error", "warning", "note", "", 3]),
            "message": text_or_wrong(), "location": text_or_wrong(), "stage": text_or_wrong(), "span": span(),
            "labels": [{"span": span(), "message": text_or_wrong(), "kind": rng.choice(["primary", "secondary", "x"])}
                       for _ in range(rng.randint(0, 3))],
            "notes": [text_or_wrong() for _ in range(rng.randint(0, 2))],
        }
        if rng.random() < 0.3:
            record["source_text"] = text_or_wrong()
        for key in rng.sample(list(record), rng.randint(0, 2)):
            del record[key]
        diagnostics.append(record)
    payload = {"diagnostics": diagnostics, "source_text": source}
    if rng.random() < 0.2:
        payload["source_id"] = rng.choice(["<dsl>", "x", 5])
    if rng.random() < 0.05:
        del payload["diagnostics"]
    case.payload = payload
    case.description = "render payload"


KINDS: dict[str, Callable] = {"program": program_case, "payload": payload_case, "arrow": arrow_case,
                              "render": render_case}
WEIGHTS = {"program": 3, "payload": 3, "arrow": 4, "render": 1}


def make_case(seed: str) -> Case:
    rng = random.Random(seed)
    kind = rng.choices(list(WEIGHTS), weights=list(WEIGHTS.values()))[0]
    case = Case(seed=seed, kind=kind, function="execute_block", payload=None)
    KINDS[kind](case, rng)
    return case


# ----------------------------------------------------------------- checks

ENGINE_MEMORY_MESSAGES = ("varnel_native ran out of memory", "Kovra native runtime stopped")


def check_result_shape(result, full_validation=True) -> str | None:
    if not isinstance(result, dict):
        return f"result is {type(result).__name__}, not dict"
    keys = list(result)
    if keys == ["diagnostics"]:
        records = result["diagnostics"]
        if not isinstance(records, list) or len(records) != 1:
            return f"a failed run must carry exactly one record: {records!r}"
        record = records[0]
        if not isinstance(record, dict) or list(record) != ["code", "severity", "location", "message"]:
            return f"malformed record: {record!r}"
        if not all(type(value) is str for value in record.values()) or record["severity"] != "error":
            return f"malformed record: {record!r}"
        return None
    if keys != ["phase_metrics", "output_streams", "diagnostics"]:
        return f"result keys {keys}"
    if result["diagnostics"] != []:
        return f"a successful run carries diagnostics: {result['diagnostics']!r}"
    metrics = result["phase_metrics"]
    if list(metrics) != ["input_import_ms", "row_execution_ms", "output_export_ms"] or not all(
            type(value) is float and value >= 0 for value in metrics.values()):
        return f"malformed phase_metrics: {metrics!r}"
    streams = result["output_streams"]
    if type(streams) is not dict:
        return f"output_streams is {type(streams).__name__}"
    for target, capsule in streams.items():
        if type(target) is not str:
            return f"output target {target!r} is not str"
        try:
            table = pa.RecordBatchReader._import_from_c_capsule(capsule).read_all()
            table.validate(full=full_validation)
        except Exception as error:  # noqa: BLE001 - any failure is the finding
            return f"output stream {target!r} does not read back: {type(error).__name__}: {error}"
    return None


def check_outcome(case: Case, result, exception: BaseException | None) -> str | None:
    """The finding of one call, or None when the call kept its contract."""
    fatal_raised = [e for e in case.raised if is_fatal(e)]
    if exception is None:
        if fatal_raised:
            return f"{type(fatal_raised[0]).__name__} raised during the call was swallowed"
        if case.function == "render_diagnostics_vedrin":
            return None if type(result) is str else f"render returned {type(result).__name__}"
        return check_result_shape(result, full_validation=case.inputs_valid)
    if isinstance(exception, SystemError):
        return f"SystemError: {exception}"
    if any(exception is raised for raised in case.raised):
        return None  # raised by the case itself, passed through unchanged
    if fatal_raised:
        return f"{type(fatal_raised[0]).__name__} raised during the call became {type(exception).__name__}: {exception}"
    if isinstance(exception, MemoryError) and str(exception).startswith(ENGINE_MEMORY_MESSAGES):
        return None
    allowed = (ValueError, TypeError)
    if case.function == "render_diagnostics_vedrin":
        allowed = (ValueError, TypeError, OverflowError)
    if type(exception) in allowed or (case.function == "render_diagnostics_vedrin" and isinstance(exception, allowed)):
        return None
    return f"unexpected {type(exception).__name__}: {exception}"


def run_case(case: Case) -> str | None:
    import varnel_native

    function = getattr(varnel_native, case.function)
    result, exception = None, None
    try:
        result = function(case.payload)
    except BaseException as error:  # noqa: BLE001 - judged below
        exception = error
    finding = check_outcome(case, result, exception)
    return finding
