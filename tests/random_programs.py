"""Random programs and inputs for the differential test: each case is the
typed program the engine runs, its input tables, and the same program in the
form reference_interpreter.py reads.

Variables keep one kind of value per program (numbers, truth values or
texts), so that every output column has one type: what is compared is the
row path, not the output type inference.
"""

from __future__ import annotations

import random

import pyarrow as pa

import typed_program as tp
from reference_interpreter import Program, Target

NUMBER_VALUES = [None, 0.0, -1.5, 2.0, 3.25, 0.1, 10.0, 1e10, -0.0]
INTEGER_VALUES = [None, 0, 1, 2, -3, 5]
TEXT_VALUES = [None, "x", "y", "mid", ""]
NUMBER_LEXEMES = ["0.0", "1.0", "2.5", "0.5", "3.0", "-1.5", "100.0"]
INTEGER_LEXEMES = ["0", "1", "2", "3", "-1"]
COMPARISONS = ["==", "!=", "<", "<=", ">", ">="]
ARITHMETIC = ["+", "-", "*", "/", "mod", "**"]

# The statement's display text and the span of every expression: a failing
# top-level assignment quotes the expression as "stmt".
STATEMENT_SPAN = tp.span(0, 4)


class Case:
    def __init__(self, seed):
        self.random = random.Random(seed)
        self.seed = seed
        rnd = self.random
        self.number_vars = ["v1", "V2", "v3"]
        self.bool_vars = ["f1", "f2"]
        self.text_vars = ["u1"]
        self.sum_vars = ["total", "Cnt"]
        self.loop_vars = ["i", "j"]
        self.by = rnd.random() < 0.5
        self.two_sources = rnd.random() < 0.3
        self.retain = [v for v in self.number_vars + self.text_vars if rnd.random() < 0.3]
        self.targets = ["out"] if rnd.random() < 0.6 else ["out", "other"]
        self.mutable_order = []
        self.assigned_sources = ["a"] if rnd.random() < 0.3 else []
        self.depth = 0

    # ---------------------------------------------------------------- data

    def tables(self):
        rnd = self.random
        rows = rnd.randint(0, 9)
        keys = sorted(rnd.choice([0, 1, 2, 3]) for _ in range(rows))
        if rows and rnd.random() < 0.3:
            keys[0] = None
        first = {
            "k": pa.array(keys, pa.int64()),
            "a": pa.array([rnd.choice(NUMBER_VALUES) for _ in range(rows)], pa.float64()),
            "b": pa.array([rnd.choice(NUMBER_VALUES) for _ in range(rows)], pa.float64()),
            "n": pa.array([rnd.choice(INTEGER_VALUES) for _ in range(rows)], pa.int64()),
            "t": pa.array([rnd.choice(TEXT_VALUES) for _ in range(rows)], pa.string()),
        }
        tables = {"first": pa.table(first)}
        if self.two_sources:
            rows2 = rnd.randint(0, 5)
            second = {
                "a": pa.array([rnd.choice(NUMBER_VALUES) for _ in range(rows2)], pa.float64()),
                "k": pa.array(sorted(rnd.choice([2, 3, 4]) for _ in range(rows2)), pa.int64()),
                "n": pa.array([rnd.choice(INTEGER_VALUES) for _ in range(rows2)], pa.int64()),
            }
            tables["second"] = pa.table(second)
        return tables

    # --------------------------------------------------------- expressions

    def number_expr(self, depth=0):
        rnd = self.random
        choices = ["literal", "source", "var", "binary", "binary", "neg"]
        if depth >= 3:
            choices = ["literal", "source", "var"]
        choice = rnd.choice(choices)
        if choice == "literal":
            lexeme = rnd.choice(NUMBER_LEXEMES + ["."])
            if lexeme == ".":
                return tp.missing(), ("lit", None)
            return tp.num(lexeme), ("lit", float(lexeme))
        if choice == "source":
            name = rnd.choice(["a", "b", "A"])
            return tp.name(name), ("var", name)
        if choice == "var":
            name = rnd.choice(self.number_vars + self.sum_vars + ["_N_"] + self.loop_vars)
            return tp.name(name), ("var", name)
        if choice == "neg":
            typed, ref = self.number_expr(depth + 1)
            return tp.neg(typed), ("neg", ref)
        op = rnd.choice(ARITHMETIC)
        left_typed, left = self.number_expr(depth + 1)
        if op == "**":
            lexeme = rnd.choice(["2", "0", "0.5", "-1"])
            right_typed, right = tp.num(lexeme), ("lit", int(lexeme) if "." not in lexeme else float(lexeme))
        elif rnd.random() < 0.3:
            # an integer operand: the n column or an integer literal
            if rnd.random() < 0.5:
                right_typed, right = tp.name("n"), ("var", "n")
            else:
                lexeme = rnd.choice(INTEGER_LEXEMES)
                right_typed, right = tp.num(lexeme), ("lit", int(lexeme))
        else:
            right_typed, right = self.number_expr(depth + 1)
        if rnd.random() < 0.5:
            left_typed, left, right_typed, right = right_typed, right, left_typed, left
            if op == "**":
                left_typed, left, right_typed, right = right_typed, right, left_typed, left
        return tp.binary(op, left_typed, right_typed), ("bin", op, left, right)

    def bool_expr(self, depth=0):
        rnd = self.random
        choices = ["compare", "compare", "compare", "logic", "not", "flag", "var", "text"]
        if depth >= 2:
            choices = ["compare", "flag", "var"]
        choice = rnd.choice(choices)
        if choice == "compare":
            op = rnd.choice(COMPARISONS)
            left_typed, left = self.number_expr(2)
            if rnd.random() < 0.3:
                lexeme = rnd.choice(INTEGER_LEXEMES)
                right_typed, right = tp.num(lexeme), ("lit", int(lexeme))
            elif rnd.random() < 0.2:
                right_typed, right = tp.name("n"), ("var", "n")
            else:
                right_typed, right = self.number_expr(2)
            return tp.binary(op, left_typed, right_typed), ("bin", op, left, right)
        if choice == "text":
            op = rnd.choice(["==", "!=", "<", ">="])
            value = rnd.choice(["x", "mid", ""])
            name = rnd.choice(["t", "u1"])
            return tp.binary(op, tp.name(name), tp.text(value)), ("bin", op, ("var", name), ("lit", value))
        if choice == "logic":
            op = rnd.choice(["and", "or"])
            left_typed, left = self.bool_expr(depth + 1)
            right_typed, right = self.bool_expr(depth + 1)
            return tp.binary(op, left_typed, right_typed), ("bin", op, left, right)
        if choice == "not":
            typed, ref = self.bool_expr(depth + 1)
            return tp.not_(typed), ("not", ref)
        if choice == "flag":
            names = ["f1", "f2", "inb" if self.two_sources else "ina", "eof"]
            if self.by:
                names += ["first.k", "LAST.K", "last.k"]
            name = rnd.choice(names)
            return tp.name(name), ("var", name)
        name = rnd.choice(self.bool_vars)
        return tp.name(name), ("var", name)

    def text_expr(self):
        rnd = self.random
        choice = rnd.choice(["literal", "column", "join", "dataset"])
        if choice == "literal":
            value = rnd.choice(["p", "qq", ""])
            return tp.text(value), ("lit", value)
        if choice == "column":
            name = rnd.choice(["t", "u1"])
            return tp.name(name), ("var", name)
        if choice == "dataset":
            return tp.name("src"), ("var", "src")
        left = rnd.choice(["t", "u1"])
        return tp.binary("+", tp.name(left), tp.text("-")), ("bin", "+", ("var", left), ("lit", "-"))

    # ---------------------------------------------------------- statements

    def note(self, name):
        if name.strip().upper() not in [n.strip().upper() for n in self.mutable_order]:
            self.mutable_order.append(name)

    def assignment(self):
        rnd = self.random
        choice = rnd.random()
        if choice < 0.5:
            name = rnd.choice(self.number_vars + self.assigned_sources)
            typed, ref = self.number_expr()
        elif choice < 0.8:
            name = rnd.choice(self.bool_vars)
            typed, ref = self.bool_expr()
        else:
            name = rnd.choice(self.text_vars)
            typed, ref = self.text_expr()
        typed["span"] = STATEMENT_SPAN
        self.note(name)
        return [tp.assign(name, typed, display_text="stmt", span_=STATEMENT_SPAN)], ("assign", name, ref)

    def sum_statement(self):
        name = self.random.choice(self.sum_vars)
        typed, ref = self.number_expr(1)
        self.note(name)
        return [tp.sum_(name, typed)], ("sum", name, ref)

    def output_statement(self):
        rnd = self.random
        names = [rnd.choice(self.targets + ["WORK.out", " Out "]) for _ in range(rnd.randint(0, 2))]
        return [tp.output(*names)], ("output", names)

    def inline(self):
        """A statement that can stand after THEN or ELSE."""
        rnd = self.random
        choice = rnd.random()
        if choice < 0.55:
            return self.assignment()
        if choice < 0.75:
            return self.sum_statement()
        if choice < 0.88:
            return self.output_statement()
        if choice < 0.96:
            return [tp.delete()], ("delete",)
        return [tp.stop()], ("stop",)

    def block(self, size):
        typed, ref = [], []
        for _ in range(size):
            t, r = self.statement()
            typed += t
            ref.append(r)
        return typed, ref

    def if_chain(self):
        rnd = self.random
        typed, branches = [], []
        otherwise = None
        for position in range(rnd.randint(1, 3)):
            cond_typed, cond = self.bool_expr()
            make = tp.if_ if position == 0 else tp.else_if
            if rnd.random() < 0.6 or self.depth >= 2:
                body_typed, body = self.inline()
                typed.append(make(cond_typed, then=body_typed[0]))
                branches.append((cond, ("inline", body)))
            else:
                self.depth += 1
                inner_typed, inner = self.block(rnd.randint(1, 3))
                self.depth -= 1
                typed += [make(cond_typed, then=tp.do(), then_do=True), *inner_typed, tp.end()]
                branches.append((cond, ("block", inner)))
        if rnd.random() < 0.5:
            if rnd.random() < 0.6 or self.depth >= 2:
                body_typed, body = self.inline()
                typed.append(tp.else_(body_typed[0]))
                otherwise = ("inline", body)
            else:
                self.depth += 1
                inner_typed, inner = self.block(rnd.randint(1, 3))
                self.depth -= 1
                typed += [tp.else_(tp.do()), *inner_typed, tp.end()]
                otherwise = ("block", inner)
        return typed, ("if", branches, otherwise)

    def do_loop(self):
        rnd = self.random
        var = rnd.choice(self.loop_vars)
        self.note(var)
        bounds = [("1", 1), ("2", 2), ("0", 0), ("3.7", 3.7), ("-1", -1)]
        start_lexeme, start = rnd.choice(bounds)
        start_typed, start_ref = tp.num(start_lexeme), ("lit", start)
        if rnd.random() < 0.3:
            end_typed, end_ref = tp.name("n"), ("var", "n")
        else:
            end_lexeme, end = rnd.choice(bounds)
            end_typed, end_ref = tp.num(end_lexeme), ("lit", end)
        self.depth += 1
        body_typed, body = self.block(rnd.randint(1, 3))
        self.depth -= 1
        return [tp.do(var, start_typed, end_typed), *body_typed, tp.end()], ("do", var, start_ref, end_ref, body)

    def statement(self):
        rnd = self.random
        choice = rnd.random()
        if self.depth >= 2:
            choice = choice * 0.6
        if choice < 0.35:
            return self.assignment()
        if choice < 0.45:
            return self.sum_statement()
        if choice < 0.55:
            return self.output_statement()
        if choice < 0.8:
            return self.if_chain()
        if choice < 0.9:
            return self.do_loop()
        cond_typed, cond = self.bool_expr()
        return [tp.if_(cond_typed, subset=True)], ("subset", cond)

    # --------------------------------------------------------------- targets

    def target(self, name):
        rnd = self.random
        target = Target(name)
        if rnd.random() < 0.3:
            target.keep = rnd.sample(["k", "a", "V1", "total", "f1", "u1", "n"], 3)
        elif rnd.random() < 0.3:
            target.drop = rnd.sample(["t", "b", "v3", "Cnt"], 2)
        if rnd.random() < 0.2:
            target.rename = {"a": "a_out"} if rnd.random() < 0.5 else {"v1": "first_v"}
        if rnd.random() < 0.3:
            target.firstobs = rnd.choice([1, 2, 3])
        if rnd.random() < 0.3:
            target.obs = rnd.choice([0, 1, 2, 5])
        if rnd.random() < 0.3:
            column = rnd.choice(["a", "n", "v1", "t"])
            operator = rnd.choice(["=", ">", "<=", "!="])
            constant = rnd.choice([0, 1.5, 2]) if column != "t" else rnd.choice(["x", "mid"])
            target.where = (column, operator, constant)
        return target

    def target_options(self, target):
        where = None
        if target.where is not None:
            where = tp.where_cmp(*target.where)
        return tp.options(keep=target.keep, drop=target.drop, rename=target.rename,
                          firstobs=target.firstobs, obs=target.obs, where=where)


def build(seed):
    """(typed program, input tables, reference Program) of one random case."""
    case = Case(seed)
    rnd = case.random
    tables = case.tables()
    retain = case.retain
    for name in retain:
        case.note(name)

    body_typed, body = [], []
    for _ in range(rnd.randint(1, 6)):
        typed, ref = case.statement()
        body_typed += typed
        body.append(ref)

    where_typed = where = None
    if rnd.random() < 0.2:
        where_typed, where = case.bool_expr(1)

    keep = drop = ()
    rename = {}
    if rnd.random() < 0.15:
        keep = rnd.sample(["k", "a", "n", "v1", "V2", "total", "f1", "u1", "i"], 5)
    elif rnd.random() < 0.15:
        drop = rnd.sample(["b", "t", "f2", "j", "v3"], 2)
    if rnd.random() < 0.1:
        rename = {"b": "b2"}

    targets = [case.target(name) for name in case.targets]
    outputs = any(s[0] == "output" for s in walk(body))

    source_refs = [tp.ref("first", in_var="ina")]
    sources = [("first", table_columns(tables["first"]), tables["first"].column_names, "ina")]
    if case.two_sources:
        source_refs.append(tp.ref("second", in_var="inb"))
        sources.append(("second", table_columns(tables["second"]), tables["second"].column_names, "inb"))

    statements = [tp.data(*case.targets), tp.set_(*source_refs, end="eof", indsname="src")]
    if case.by:
        statements.append(tp.by("k"))
    if retain:
        statements.append(tp.retain(*retain))
    if where_typed is not None:
        statements.append(tp.where(where_typed))
    statements += body_typed
    if keep:
        statements.append(tp.keep(*keep))
    if drop:
        statements.append(tp.drop(*drop))
    if rename:
        statements.append(tp.rename(rename))
    statements.append(tp.run())

    typed = tp.program(statements, suppress_implicit_output=outputs,
                       effective_output_options={t.name: case.target_options(t) for t in targets})
    reference = Program(
        sources=sources,
        statements=body,
        targets=targets,
        by=["k"] if case.by else [],
        retain=retain,
        keep=list(keep),
        drop=list(drop),
        rename=rename,
        where=where,
        end_var="eof",
        indsname_var="src",
        mutable_names=case.mutable_order,
        suppress_implicit_output=outputs,
    )
    inputs = {name: table for name, table in tables.items()}
    return typed, inputs, reference


def walk(statements):
    for statement in statements:
        yield statement
        tag = statement[0]
        if tag == "if":
            for _, body in statement[1]:
                yield from walk_body(body)
            if statement[2] is not None:
                yield from walk_body(statement[2])
        elif tag == "do":
            yield from walk(statement[4])


def walk_body(body):
    if body[0] == "inline":
        yield from walk([body[1]])
    else:
        yield from walk(body[1])


def table_columns(table):
    return {name: table.column(name).to_pylist() for name in table.column_names}
