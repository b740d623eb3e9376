"""The benchmark programs, each written three times side by side.

A program is given in the data language (as the front end would read it), as
the typed program the front end hands to execute_block, as a pure-Python row
loop over the same pyarrow Table, and as DuckDB SQL. The three forms must
compute the same rows; tests/test_bench_programs.py checks that they do.

The Python and SQL forms follow the language's rules for missing values:
arithmetic with a missing operand is missing; a comparison reads a missing
number as 0 (missing < 1, missing = 0); the sum statement adds a missing
increment as 0 and keeps its total from row to row; a variable not assigned
on a row is missing there. Numbers the program computes come out as float64,
comparisons as bool; the int64, float64 and string source columns come out
with their types. The output columns are the source columns in schema order,
then new variables in order of first assignment, then KEEP applies.
"""

from __future__ import annotations

import datetime
import math
import re
from dataclasses import dataclass, field
from typing import Callable

import pyarrow as pa

from bench import data
from typed_program import (
    assign, binary, by, call, data as data_statement, do, else_, end, if_, keep, name, neg, num, options,
    output, program, retain, run, set_, sum_, text, where, where_cmp,
)

Tables = dict[str, pa.Table]


@dataclass(frozen=True, repr=False)
class BenchProgram:
    key: str
    title: str
    source: str                               # the program in the data language
    inputs: Callable[[int], Tables]           # rows -> input tables by dataset name
    typed: Callable[[int], dict]              # rows -> typed program
    python: Callable[[Tables, int], Tables]   # inputs, rows -> output tables by target
    sql: Callable[[int], dict[str, str]]      # rows -> one query per output target
    schemas: dict[str, pa.Schema]             # the output tables' schemas by target
    # The Python callables the program's apply() calls reach, by name.
    apply_registry: dict[str, Callable] = field(default_factory=dict)

    def __repr__(self):
        return f"<{self.key} {self.title}>"


def _zero_if_missing(value):
    """How a comparison reads a number: missing counts as 0."""
    return 0 if value is None else value


# ------------------------------------------------------------ P1 arithmetic

P1_SOURCE = """\
data p1;
  set lines;
  gross = qty * price;
  net = gross - discount;
  score = units / weight + rate;
  if net < 500 then adj = net * rate;
  else adj = score - code;
  total + qty;
  keep id qty net score adj total;
run;"""


def p1_typed(rows: int) -> dict:
    return program([
        data_statement("p1"),
        set_("lines"),
        assign("gross", binary("*", name("qty"), name("price"))),
        assign("net", binary("-", name("gross"), name("discount"))),
        assign("score", binary("+", binary("/", name("units"), name("weight")), name("rate"))),
        if_(binary("<", name("net"), num("500")), then=assign("adj", binary("*", name("net"), name("rate")))),
        else_(assign("adj", binary("-", name("score"), name("code")))),
        sum_("total", name("qty")),
        keep("id", "qty", "net", "score", "adj", "total"),
        run(),
    ])


P1_SCHEMA = pa.schema([("id", pa.int64()), ("qty", pa.int64()), ("net", pa.float64()),
                       ("score", pa.float64()), ("adj", pa.float64()), ("total", pa.float64())])


def p1_python(inputs: Tables, rows: int) -> Tables:
    cols = inputs["lines"].to_pydict()
    out = {column: [] for column in P1_SCHEMA.names}
    total = 0.0
    for id_, qty, units, code, price, discount, weight, rate in zip(
        cols["id"], cols["qty"], cols["units"], cols["code"],
        cols["price"], cols["discount"], cols["weight"], cols["rate"],
    ):
        gross = None if qty is None else qty * price
        net = None if gross is None or discount is None else gross - discount
        score = units / weight + rate
        if _zero_if_missing(net) < 500:
            adj = None if net is None else net * rate
        else:
            adj = score - code
        if qty is not None:
            total += qty
        out["id"].append(id_)
        out["qty"].append(qty)
        out["net"].append(net)
        out["score"].append(score)
        out["adj"].append(adj)
        out["total"].append(total)
    return {"p1": pa.table(out, schema=P1_SCHEMA)}


def p1_sql(rows: int) -> dict[str, str]:
    return {"p1": """
        WITH step AS (
            SELECT id, qty, code, rate,
                   qty * price - discount AS net,
                   units / weight + rate AS score
            FROM lines
        )
        SELECT id, qty, net, score,
               CASE WHEN coalesce(net, 0) < 500 THEN net * rate ELSE score - code END AS adj,
               CAST(sum(coalesce(qty, 0)) OVER (ORDER BY id ROWS UNBOUNDED PRECEDING) AS DOUBLE) AS total
        FROM step
        ORDER BY id
    """}


P1 = BenchProgram(
    key="P1",
    title="arithmetic",
    source=P1_SOURCE,
    inputs=lambda rows: {"lines": data.lines(rows)},
    typed=p1_typed,
    python=p1_python,
    sql=p1_sql,
    schemas={"p1": P1_SCHEMA},
)

# ------------------------------------------------------------------ P2 text

P2_SOURCE = """\
data p2;
  set people;
  where city != 'Oslo';
  full = first + ' ' + last;
  if last < 'M' then half = 'A-L';
  else half = 'M-Z';
  if first = 'Ada' then greeting = 'Dear ' + full;
  else greeting = 'Hello ' + first;
  if city = 'Bergen' then note = 'west';
  place = city + '/' + last;
run;"""

# EXTEND WHEN THE BUILTIN FUNCTIONS LAND: add these statements to all three
# forms of P2 (typed program, Python loop, SQL) and to P2_SCHEMA:
#   initial = upcase(substr(first, 1, 1));    Python: first[:1].upper()
#                                              SQL: upper(substr(first, 1, 1))
#   tag = cats(first, '-', city);              Python: concatenation of the
#                                              stripped non-missing parts
#                                              SQL: concat_ws('', trim(first), '-', trim(city))
#   at = index(last, 'e');                     Python: last.find('e') + 1
#                                              SQL: CAST(strpos(last, 'e') AS DOUBLE)
# Positions count characters (code points), not bytes; the non-ASCII names
# of data.people will show a byte-counting implementation.


def p2_typed(rows: int) -> dict:
    def plus(*parts):
        expression = parts[0]
        for part in parts[1:]:
            expression = binary("+", expression, part)
        return expression

    return program([
        data_statement("p2"),
        set_("people"),
        where(binary("!=", name("city"), text("Oslo"))),
        assign("full", plus(name("first"), text(" "), name("last"))),
        if_(binary("<", name("last"), text("M")), then=assign("half", text("A-L"))),
        else_(assign("half", text("M-Z"))),
        if_(binary("==", name("first"), text("Ada")), then=assign("greeting", plus(text("Dear "), name("full")))),
        else_(assign("greeting", plus(text("Hello "), name("first")))),
        if_(binary("==", name("city"), text("Bergen")), then=assign("note", text("west"))),
        assign("place", plus(name("city"), text("/"), name("last"))),
        run(),
    ])


P2_SCHEMA = pa.schema([("id", pa.int64()), ("first", pa.string()), ("last", pa.string()),
                       ("city", pa.string()), ("full", pa.string()), ("half", pa.string()),
                       ("greeting", pa.string()), ("note", pa.string()), ("place", pa.string())])


def p2_python(inputs: Tables, rows: int) -> Tables:
    cols = inputs["people"].to_pydict()
    out = {column: [] for column in P2_SCHEMA.names}
    for id_, first, last, city in zip(cols["id"], cols["first"], cols["last"], cols["city"]):
        # A missing text is unequal to every text, so those rows stay.
        if city == "Oslo":
            continue
        full = first + " " + last
        # Texts compare byte-wise; for UTF-8 that is code point order, as here.
        half = "A-L" if last < "M" else "M-Z"
        greeting = "Dear " + full if first == "Ada" else "Hello " + first
        # Not assigned on this row: missing, whatever an earlier row held.
        note = "west" if city == "Bergen" else None
        place = None if city is None else city + "/" + last
        out["id"].append(id_)
        out["first"].append(first)
        out["last"].append(last)
        out["city"].append(city)
        out["full"].append(full)
        out["half"].append(half)
        out["greeting"].append(greeting)
        out["note"].append(note)
        out["place"].append(place)
    return {"p2": pa.table(out, schema=P2_SCHEMA)}


def p2_sql(rows: int) -> dict[str, str]:
    # || yields NULL when a part is NULL, as + does in the language.
    return {"p2": """
        SELECT id, first, last, city,
               first || ' ' || last AS full,
               CASE WHEN last < 'M' THEN 'A-L' ELSE 'M-Z' END AS half,
               CASE WHEN first = 'Ada' THEN 'Dear ' || first || ' ' || last
                    ELSE 'Hello ' || first END AS greeting,
               CASE WHEN city = 'Bergen' THEN 'west' END AS note,
               city || '/' || last AS place
        FROM people
        WHERE city IS DISTINCT FROM 'Oslo'
        ORDER BY id
    """}


P2 = BenchProgram(
    key="P2",
    title="text",
    source=P2_SOURCE,
    inputs=lambda rows: {"people": data.people(rows)},
    typed=p2_typed,
    python=p2_python,
    sql=p2_sql,
    schemas={"p2": P2_SCHEMA},
)

# ---------------------------------------------------------------- P3 groups

P3_SOURCE = """\
data p3;
  set sales;
  by key;
  retain items;
  if first.key then do;
    items = 0;
    total = 0;
  end;
  items = items + 1;
  total + amount;
  if last.key then output;
  keep key items total;
run;"""


def p3_typed(rows: int) -> dict:
    return program(
        [
            data_statement("p3"),
            set_("sales"),
            by("key"),
            retain("items"),
            if_(name("first.key"), then=do(), then_do=True),
            assign("items", num("0")),
            assign("total", num("0")),
            end(),
            assign("items", binary("+", name("items"), num("1"))),
            sum_("total", name("amount")),
            if_(name("last.key"), then=output()),
            keep("key", "items", "total"),
            run(),
        ],
        suppress_implicit_output=True,  # the program has an OUTPUT statement
    )


P3_SCHEMA = pa.schema([("key", pa.int64()), ("items", pa.float64()), ("total", pa.float64())])


def p3_python(inputs: Tables, rows: int) -> Tables:
    cols = inputs["sales"].to_pydict()
    keys, amounts = cols["key"], cols["amount"]
    out = {column: [] for column in P3_SCHEMA.names}
    last_row = len(keys) - 1
    items, total = None, 0.0
    for row, (key, amount) in enumerate(zip(keys, amounts)):
        if row == 0 or keys[row - 1] != key:
            items, total = 0, 0.0
        items += 1
        if amount is not None:
            total += amount
        if row == last_row or keys[row + 1] != key:
            out["key"].append(key)
            out["items"].append(float(items))
            out["total"].append(total)
    return {"p3": pa.table(out, schema=P3_SCHEMA)}


def p3_sql(rows: int) -> dict[str, str]:
    # The input is sorted by key, so the BY groups are exactly the key values.
    return {"p3": """
        SELECT key,
               CAST(count(*) AS DOUBLE) AS items,
               CAST(coalesce(sum(amount), 0) AS DOUBLE) AS total
        FROM sales
        GROUP BY key
        ORDER BY key
    """}


P3 = BenchProgram(
    key="P3",
    title="groups",
    source=P3_SOURCE,
    inputs=lambda rows: {"sales": data.sales(rows)},
    typed=p3_typed,
    python=p3_python,
    sql=p3_sql,
    schemas={"p3": P3_SCHEMA},
)

# --------------------------------------------------------------- P4 routing


def p4_firstobs(rows: int) -> int:
    """The second target keeps the second half of its rows."""
    return rows // 2 + 1


P4_SOURCE = """\
data big(keep=id region value where=(value > 900))
     rest(keep=id value flag firstobs={firstobs});
  set orders;
  value = amount * qty;
  flag = value > 500;
  if region = 'north' then output big;
  output rest;
run;"""


def p4_typed(rows: int) -> dict:
    return program(
        [
            data_statement("big", "rest"),
            set_("orders"),
            assign("value", binary("*", name("amount"), name("qty"))),
            assign("flag", binary(">", name("value"), num("500"))),
            if_(binary("==", name("region"), text("north")), then=output("big")),
            output("rest"),
            run(),
        ],
        suppress_implicit_output=True,
        effective_output_options={
            "big": options(keep=["id", "region", "value"], where=where_cmp("value", ">", 900)),
            "rest": options(keep=["id", "value", "flag"], firstobs=p4_firstobs(rows)),
        },
    )


P4_BIG_SCHEMA = pa.schema([("id", pa.int64()), ("region", pa.string()), ("value", pa.float64())])
P4_REST_SCHEMA = pa.schema([("id", pa.int64()), ("value", pa.float64()), ("flag", pa.bool_())])


def p4_python(inputs: Tables, rows: int) -> Tables:
    cols = inputs["orders"].to_pydict()
    firstobs = p4_firstobs(rows)
    big = {column: [] for column in P4_BIG_SCHEMA.names}
    rest = {column: [] for column in P4_REST_SCHEMA.names}
    rest_seen = 0
    for id_, region, amount, qty in zip(cols["id"], cols["region"], cols["amount"], cols["qty"]):
        value = None if amount is None else amount * qty
        flag = _zero_if_missing(value) > 500
        if region == "north" and _zero_if_missing(value) > 900:
            big["id"].append(id_)
            big["region"].append(region)
            big["value"].append(value)
        rest_seen += 1
        if rest_seen >= firstobs:
            rest["id"].append(id_)
            rest["value"].append(value)
            rest["flag"].append(flag)
    return {
        "big": pa.table(big, schema=P4_BIG_SCHEMA),
        "rest": pa.table(rest, schema=P4_REST_SCHEMA),
    }


def p4_sql(rows: int) -> dict[str, str]:
    return {
        "big": """
            SELECT id, region, amount * qty AS value
            FROM orders
            WHERE region = 'north' AND coalesce(amount * qty, 0) > 900
            ORDER BY id
        """,
        "rest": f"""
            SELECT id, amount * qty AS value, coalesce(amount * qty, 0) > 500 AS flag
            FROM orders
            ORDER BY id
            OFFSET {p4_firstobs(rows) - 1}
        """,
    }


P4 = BenchProgram(
    key="P4",
    title="routing",
    source=P4_SOURCE,
    inputs=lambda rows: {"orders": data.orders(rows)},
    typed=p4_typed,
    python=p4_python,
    sql=p4_sql,
    schemas={"big": P4_BIG_SCHEMA, "rest": P4_REST_SCHEMA},
)

# ------------------------------------------------------------- P5 functions
#
# P5 is a list of assignments, one builtin function call each, every one
# written three times. The typed program, the Python loop and the SQL query
# are all built from the list, so a call is added by appending one entry to
# P5_CALLS (with the Python helpers it needs). A call that keeps state from
# row to row (lag, for example) names the objects its Python form needs in
# python_setup; they are created once per run, before the loop.


@dataclass(frozen=True)
class FunctionAssignment:
    target: str                 # the variable assigned
    source: str                 # the right-hand side in the data language
    typed: dict                 # the typed expression of the right-hand side
    python: str                 # a Python expression over the input columns, earlier targets and P5_HELPERS
    sql: str                    # a DuckDB expression over the input columns and earlier targets
    arrow_type: pa.DataType     # the output column's type
    python_setup: tuple[str, ...] = field(default=())  # statements run once before the loop


def _round_to(value, unit):
    """round(x, unit): a missing x reads as 0; halves go away from zero."""
    quotient = (0.0 if value is None else value) / unit
    magnitude = abs(quotient)
    whole = math.floor(magnitude)
    if magnitude - whole >= 0.5:
        whole += 1
    return math.copysign(whole, quotient) * unit


def _sum(*values):
    return float(sum(value for value in values if value is not None))


def _max(*values):
    present = [value for value in values if value is not None]
    return max(present) if present else None


def _make_lag():
    """lag(x) for one call site: the value the previous row passed in."""
    previous = [None]

    def lag(value):
        result, previous[0] = previous[0], value
        return result

    return lag


def _scale(value):
    """The callable apply('scale', x) reaches: the engine calls it on every row."""
    return None if value is None else value * 1.5


# The patterns of prxmatch() and prxchange() match ASCII digits and word
# characters only, as re does with re.ASCII.
_FIRST_DIGITS = re.compile(r"\d+", re.ASCII)
_LETTERS_DASH_DIGITS = re.compile(r"(\w+)-(\d+)", re.ASCII)


def _prx_position(pattern, value):
    """prxmatch(): the 1-based character position of the first match, or 0."""
    found = pattern.search(value or "")
    return float(found.start() + 1) if found else 0.0


# A function reads a missing text argument as the empty text: (name or '').
P5_HELPERS = {"_round_to": _round_to, "_sum": _sum, "_max": _max, "_make_lag": _make_lag,
              "_scale": _scale, "date": datetime.date, "_prx_position": _prx_position,
              "_FIRST_DIGITS": _FIRST_DIGITS, "_LETTERS_DASH_DIGITS": _LETTERS_DASH_DIGITS}


P5_CALLS = [
    FunctionAssignment(
        "prefix", "substr(name, 1, 3)", call("substr", name("name"), num("1"), num("3")),
        python="(name or '')[:3]",
        sql="coalesce(substr(name, 1, 3), '')",
        arrow_type=pa.string()),
    FunctionAssignment(
        "shout", "upcase(name)", call("upcase", name("name")),
        python="(name or '').upper()",
        sql="coalesce(upper(name), '')",
        arrow_type=pa.string()),
    FunctionAssignment(
        "dash", "index(code, '-')", call("index", name("code"), text("-")),
        python="float((code or '').find('-') + 1)",
        sql="CAST(coalesce(strpos(code, '-'), 0) AS DOUBLE)",
        arrow_type=pa.float64()),
    FunctionAssignment(
        "tag", "cats(name, '-', code)", call("cats", name("name"), text("-"), name("code")),
        # The data pads with blanks only, which every form strips alike.
        python="(name or '').strip() + '-' + (code or '').strip()",
        sql="concat(trim(coalesce(name, '')), '-', trim(coalesce(code, '')))",
        arrow_type=pa.string()),
    FunctionAssignment(
        "price", "round(amount, 0.01)", call("round", name("amount"), num("0.01")),
        python="_round_to(amount, 0.01)",
        sql="round(coalesce(amount, 0) / 0.01) * 0.01",
        arrow_type=pa.float64()),
    FunctionAssignment(
        "total", "sum(a, b, c, d)", call("sum", name("a"), name("b"), name("c"), name("d")),
        python="_sum(a, b, c, d)",
        sql="coalesce(a, 0) + coalesce(b, 0) + coalesce(c, 0) + coalesce(d, 0)",
        arrow_type=pa.float64()),
    FunctionAssignment(
        "top", "max(a, b, c, d)", call("max", name("a"), name("b"), name("c"), name("d")),
        python="_max(a, b, c, d)",
        sql="greatest(a, b, c, d)",  # NULLs are ignored; NULL when all are
        arrow_type=pa.float64()),
    FunctionAssignment(
        "previous", "lag(amount)", call("lag", name("amount")),
        python="_lag(amount)",
        sql="lag(amount) OVER (ORDER BY id)",
        arrow_type=pa.float64(),
        python_setup=("_lag = _make_lag()",)),
    FunctionAssignment(
        "day", "mdy(1 + mod(id, 12), 1 + mod(id, 28), 2000 + mod(id, 25))",
        call("mdy", binary("+", num("1"), call("mod", name("id"), num("12"))),
             binary("+", num("1"), call("mod", name("id"), num("28"))),
             binary("+", num("2000"), call("mod", name("id"), num("25")))),
        python="date(2000 + id % 25, 1 + id % 12, 1 + id % 28)",
        sql="make_date(2000 + id % 25, 1 + id % 12, 1 + id % 28)",
        arrow_type=pa.date32()),
    FunctionAssignment(
        "year_of_day", "year(day)", call("year", name("day")),
        python="float(day.year)",
        sql="CAST(year(day) AS DOUBLE)",
        arrow_type=pa.float64()),
    FunctionAssignment(
        "shown", "put(amount, '8.2')", call("put", name("amount"), text("8.2")),
        # Both round the double's exact value with ties to even.
        python="None if amount is None else format(amount, '.2f')",
        sql="printf('%.2f', amount)",
        arrow_type=pa.string()),
    FunctionAssignment(
        "scaled", "apply('scale', amount)", call("apply", text("scale"), name("amount")),
        python="_scale(amount)",
        sql="amount * 1.5",
        arrow_type=pa.float64()),
    FunctionAssignment(
        "digits", "prxmatch('/\\d+/', code)", call("prxmatch", text("/\\d+/"), name("code")),
        python="_prx_position(_FIRST_DIGITS, code)",
        # The position in characters: 1 + the length of the text before the match.
        sql=("CASE WHEN regexp_matches(coalesce(code, ''), '\\d+') "
             "THEN CAST(length(regexp_extract(coalesce(code, ''), '^(.*?)\\d', 1)) + 1 AS DOUBLE) "
             "ELSE 0.0 END"),
        arrow_type=pa.float64()),
    FunctionAssignment(
        "recode", "prxchange('s/(\\w+)-(\\d+)/$2:$1/', -1, code)",
        call("prxchange", text("s/(\\w+)-(\\d+)/$2:$1/"), neg(num("1")), name("code")),
        python="_LETTERS_DASH_DIGITS.sub(r'\\2:\\1', code or '')",
        sql="regexp_replace(coalesce(code, ''), '(\\w+)-(\\d+)', '\\2:\\1', 'g')",
        arrow_type=pa.string()),
]

P5_INPUT_COLUMNS = ["id", "name", "code", "amount", "a", "b", "c", "d"]
P5_KEEP = ["id", *(assignment.target for assignment in P5_CALLS)]

P5_SOURCE = "\n".join([
    "data p5;",
    "  set items;",
    *(f"  {assignment.target} = {assignment.source};" for assignment in P5_CALLS),
    f"  keep {' '.join(P5_KEEP)};",
    "run;",
])


def p5_typed(rows: int) -> dict:
    return program([
        data_statement("p5"),
        set_("items"),
        *(assign(assignment.target, assignment.typed) for assignment in P5_CALLS),
        keep(*P5_KEEP),
        run(),
    ])


P5_SCHEMA = pa.schema([("id", pa.int64())]
                      + [(assignment.target, assignment.arrow_type) for assignment in P5_CALLS])


def _p5_loop_source() -> str:
    """The row loop a programmer would write for P5_CALLS: one local per
    column and per target, one append per kept column."""
    body = [f"        {assignment.target} = {assignment.python}" for assignment in P5_CALLS]
    appends = [f"        append_{column}({column})" for column in P5_KEEP]
    return "\n".join([
        "def p5_loop(cols, out):",
        *(f"    {statement}" for assignment in P5_CALLS for statement in assignment.python_setup),
        *(f"    append_{column} = out[{column!r}].append" for column in P5_KEEP),
        f"    for {', '.join(P5_INPUT_COLUMNS)} in zip({', '.join(f'cols[{c!r}]' for c in P5_INPUT_COLUMNS)}):",
        *body,
        *appends,
    ])


_P5_NAMESPACE = dict(P5_HELPERS)
exec(_p5_loop_source(), _P5_NAMESPACE)  # noqa: S102 - the source is built above from P5_CALLS


def p5_python(inputs: Tables, rows: int) -> Tables:
    cols = inputs["items"].to_pydict()
    out = {column: [] for column in P5_SCHEMA.names}
    _P5_NAMESPACE["p5_loop"](cols, out)
    return {"p5": pa.table(out, schema=P5_SCHEMA)}


def p5_sql(rows: int) -> dict[str, str]:
    columns = ",\n               ".join(f"{assignment.sql} AS {assignment.target}" for assignment in P5_CALLS)
    return {"p5": f"""
        SELECT id,
               {columns}
        FROM items
        ORDER BY id
    """}


P5 = BenchProgram(
    key="P5",
    title="functions",
    source=P5_SOURCE,
    inputs=lambda rows: {"items": data.items(rows)},
    typed=p5_typed,
    python=p5_python,
    sql=p5_sql,
    schemas={"p5": P5_SCHEMA},
    apply_registry={"scale": _scale},
)

PROGRAMS = [P1, P2, P3, P4, P5]
