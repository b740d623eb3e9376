"""prxmatch() and prxchange(): the delimited pattern forms and their flags,
character positions, the one-pass and repeated-pass replacement rules,
replacement templates, every fixed message, and the guards that keep a
pattern or a replacement from running away."""

import os
import subprocess
import sys
import textwrap

import pyarrow as pa
import pytest

from typed_program import (
    assign,
    call,
    execute,
    if_,
    missing,
    name,
    neg,
    num,
    only_diagnostic,
    output_tables,
    simple_program,
    text,
)

ONE_ROW = pa.table({"x": [1]})


def lit(value):
    """A literal of the language: texts quoted, None missing, numbers as written."""
    if value is None:
        return missing()
    if isinstance(value, str):
        return text(value)
    if isinstance(value, dict):
        return value
    return num(repr(value)) if value >= 0 else neg(num(repr(-value)))


def values(expression, table=ONE_ROW):
    result = execute(simple_program(assign("y", expression)), {"a": table})
    return output_tables(result)["out"].column("y").to_pylist()


def value(expression, table=ONE_ROW):
    return values(expression, table)[0]


def failure(expression, table=ONE_ROW):
    """The message of a call that fails, as the row loop reports it."""
    statement = if_(num("1"), then=assign("y", expression))
    record = only_diagnostic(execute(simple_program(statement), {"a": table}))
    assert record["code"] == "RUNTIME_EXPRESSION_EVALUATION_ERROR"
    prefix = "Kovra statement execution failed: "
    assert record["message"].startswith(prefix), record
    return record["message"][len(prefix):]


def prxmatch(pattern, subject):
    return call("prxmatch", lit(pattern), lit(subject))


def prxchange(pattern, count, subject):
    return call("prxchange", lit(pattern), lit(count), lit(subject))


# ------------------------------------------------------------------ prxmatch


@pytest.mark.parametrize(
    "pattern, subject, expected",
    [
        ("/b+/", "abbc", 2),
        ("/z/", "abc", 0),
        ("b", "abc", 2),                      # no delimiters: the whole text is the expression
        ("/abc", "x/abc", 2),                 # one slash only: still a plain expression
        ("/", "a/", 2),
        ("/a/b/", "xa/b", 2),                 # the last slash ends the expression
        ("//", "abc", 1),                     # the empty expression matches at the start
        ("/x*/", "abc", 1),
        ("/c$/", "", 0),
        ("/^$/", None, 1),                    # a missing text is the empty text
        ("/a/", None, 0),
        (5, "a5", 2),                         # a number as a pattern is its text
        ("/5/", 0.5, 3),                      # and as a text
        ("/(?P<year>\\d{4})-/", "on 2024-01", 4),
        ("/\\bcat\\b/", "concat cat", 8),
        ("/[[:digit:]]+/", "ab12", 3),
    ],
)
def test_prxmatch_gives_the_position_of_the_leftmost_match(pattern, subject, expected):
    assert value(prxmatch(pattern, subject)) == expected


@pytest.mark.parametrize(
    "pattern, subject, expected",
    [
        ("/é/", "aé", 2),
        ("/€/", "a€b€", 2),
        ("/b/", "é😀b", 3),
        ("/$/", "éé", 3),                     # the empty match at the end
        ("/./", "😀", 1),                    # one character, four bytes
        ("/^.{2}$/", "é😀", 1),              # the dot takes a character, not a byte
        ("/\\p{Greek}+/", "abc αβγ", 5),
    ],
)
def test_prxmatch_counts_characters_not_bytes(pattern, subject, expected):
    assert value(prxmatch(pattern, subject)) == expected


@pytest.mark.parametrize(
    "pattern, subject, expected",
    [
        ("/B/i", "abc", 2),
        ("/B/", "abc", 0),
        ("/É/i", "aé", 2),
        ("/c$/", "abc\nd", 0),
        ("/c$/m", "abc\nd", 3),
        ("/^d/", "abc\nd", 0),
        ("/^d/M", "abc\nd", 5),
        ("/a.c/", "a\nc", 0),
        ("/a.c/s", "a\nc", 1),
        ("/b c/", "abc", 0),
        ("/b c/x", "abc", 2),
        ("/b\\ c/x", "abc b c", 5),          # an escaped blank stays
        ("/[ ]c/x", "abc b c", 6),           # so does a blank in a class
        ("/ \\d+   # the digits\n  [a-z] # then a letter\n/x", "12 34x", 4),
        ("/\\#x/x", "a#x", 2),
        ("/A.C/isx", "xa\nc", 2),
        ("/^B/mi", "a\nb", 3),
    ],
)
def test_prxmatch_flags(pattern, subject, expected):
    assert value(prxmatch(pattern, subject)) == expected


def test_prxmatch_on_a_column_of_patterns_and_texts():
    # A pattern read from the data may differ on every row; more distinct
    # patterns than the cache keeps, with texts that each match only their own.
    count = 300
    table = pa.table({
        "p": [f"/^{i}$/" for i in range(count)] + ["/"],
        "t": [str(i) for i in range(count)] + ["x/"],
    })
    assert values(call("prxmatch", name("p"), name("t")), table) == [1] * count + [2]


def test_the_same_text_as_a_prxmatch_and_a_prxchange_pattern():
    # s/a/b/ is a plain expression for prxmatch and a substitution for prxchange.
    table = pa.table({"t": ["xs/a/b/"]})
    program = simple_program(
        assign("m", call("prxmatch", text("s/a/b/"), name("t"))),
        assign("c", call("prxchange", text("s/a/b/"), lit(-1), name("t"))),
        assign("m2", call("prxmatch", text("s/a/b/"), name("c"))),
    )
    out = output_tables(execute(program, {"a": table}))["out"].to_pydict()
    assert (out["m"], out["c"], out["m2"]) == ([2.0], ["xs/b/b/"], [0.0])


# ----------------------------------------------------------------- prxchange


@pytest.mark.parametrize(
    "pattern, count, subject, expected",
    [
        ("s/a/b/", -1, "banana", "bbnbnb"),
        ("s/a/b/", 0, "banana", "bbnbnb"),
        ("s/a/b/", None, "banana", "bbnbnb"),  # a missing count reads as 0
        ("s/a/b/", -2.5, "banana", "bbnbnb"),
        ("s/a/b/", 1, "banana", "bbnana"),
        ("s/a/b/", 1.9, "banana", "bbnana"),   # truncated toward zero
        ("s/a/b/", 0.9, "banana", "bbnbnb"),
        ("s/a/b/", 2, "banana", "bbnbna"),
        ("s/a/b/", "2", "banana", "bbnbna"),   # a numeric text is a count
        ("s/a/b/", 10, "banana", "bbnbnb"),
        ("s/z/y/", 3, "banana", "banana"),
        # Each pass restarts on the text the previous one produced.
        ("s/a/aa/", 2, "a", "aaa"),
        ("s/a/aa/", -1, "a", "aa"),
        ("s/ab/ba/", 100, "aab", "baa"),
        ("s/x*/-/", 3, "ab", "---ab"),
        # A replacement equal to its match ends the passes at once.
        ("s/(a)/$1/", 1e15, "banana", "banana"),
    ],
)
def test_prxchange_passes(pattern, count, subject, expected):
    assert value(prxchange(pattern, count, subject)) == expected


@pytest.mark.parametrize(
    "pattern, subject, expected",
    [
        # Empty matches: never right where the previous match ended.
        ("s/x*/-/", "abc", "-a-b-c-"),
        ("s/a*/-/", "baaac", "-b-c-"),
        ("s/x*/-/", "é😀", "-é-😀-"),
        ("s/\\b/|/", "ab cd", "|ab| |cd|"),
        ("s/$/!/", "ab", "ab!"),
        ("s/^/> /m", "a\nb", "> a\n> b"),
        ("s/^/> /", "a\nb", "> a\nb"),
        ("s/./-/", "é😀a", "---"),
        ("s/./-/s", "a\nb", "---"),
        ("s/B/x/i", "abB", "axx"),
        ("s/ a  b /X/x", "ab a b", "X a b"),
        ("s/é/e/", "été", "ete"),
        ("s/z/y/", None, ""),
        ("s/^$/empty/", None, "empty"),
        ("s/0/9/", 100, "199"),
    ],
)
def test_prxchange_replaces_every_match_in_one_pass(pattern, subject, expected):
    assert value(prxchange(pattern, -1, subject)) == expected


@pytest.mark.parametrize(
    "pattern, subject, expected",
    [
        ("s/(\\w+) (\\w+)/$2 $1/", "hello world", "world hello"),
        ("s/(\\w+)/${1}s/", "cat dog", "cats dogs"),
        ("s/(\\w+)/$1s/", "cat dog", " "),              # $1s names the group 1s: none
        ("s/(?P<w>\\w+)/[${w}]/", "hi yo", "[hi] [yo]"),
        ("s/(?P<w>\\w+)/<$w>/", "hi", "<hi>"),
        ("s/(?P<w>\\w+)/<$nope>/", "hi", "<>"),
        ("s/(a)/[$2]/", "a", "[]"),                      # past the last group
        ("s/(a)|(b)/[$1$2]/", "ab", "[a][b]"),          # a group outside the match
        ("s/a/$$/", "a", "$"),
        ("s/a/$$1/", "a", "$1"),
        ("s/(a)/$$$1/", "a", "$a"),
        ("s/a/$/", "a", "$"),
        ("s/a/${/", "a", "${"),
        ("s/a/$-/", "a", "$-"),
        ("s/a+/[$0]/", "baad", "b[aa]d"),
        ("s/a/\\1/", "a", "\\1"),                        # backslashes are copied
        ("s/(é)/$1$1/", "été", "éétéé"),
    ],
)
def test_prxchange_replacement_templates(pattern, subject, expected):
    assert value(prxchange(pattern, -1, subject)) == expected


def test_prxchange_returns_the_text_unchanged_when_nothing_matches():
    long_text = "x" * 100
    assert value(prxchange("s/z/y/", -1, long_text)) == long_text
    assert value(prxchange("s/z/y/", 5, long_text)) == long_text


# ------------------------------------------------------------------ messages


@pytest.mark.parametrize(
    "expression, message",
    [
        (prxmatch("/a/q", "a"), "Unsupported PRX flag: q"),
        (prxmatch("/a/iQ", "a"), "Unsupported PRX flag: q"),
        (prxmatch("/a/g", "a"), "Unsupported PRX flag: g"),
        (prxmatch("/a/é", "a"), "Unsupported PRX flag: é"),
        (prxmatch("/a/i m", "a"), "Unsupported PRX flag:  "),
        (prxmatch("/(/", "a"), "Invalid prxmatch pattern: missing ): ("),
        # The multi-line flag does not show in the reason.
        (prxmatch("/(/m", "a"), "Invalid prxmatch pattern: missing ): ("),
        (prxmatch("/a)/", "a"), "Invalid prxmatch pattern: unexpected ): a)"),
        (prxmatch("/*/", "a"), "Invalid prxmatch pattern: no argument for repetition operator: *"),
        # No backreferences and no look-around.
        (prxmatch("/(a)\\1/", "aa"), "Invalid prxmatch pattern: invalid escape sequence: \\1"),
        (prxmatch("/a(?=b)/", "ab"), "Invalid prxmatch pattern: invalid perl operator: (?="),
        (prxmatch("/a/qi", "a"), "Unsupported PRX flag: q"),
        (prxchange("a/b/", -1, "x"), "prxchange pattern must start with s/"),
        (prxchange("S/a/b/", -1, "x"), "prxchange pattern must start with s/"),
        (prxchange("s", -1, "x"), "prxchange pattern must start with s/"),
        (prxchange(None, -1, "x"), "prxchange pattern must start with s/"),
        (prxchange("s/a", -1, "x"), "prxchange pattern is missing replacement separator"),
        (prxchange("s/a/b", -1, "x"), "prxchange pattern is missing closing separator"),
        (prxchange("s/a\\/b/c/", -1, "x"), "Unsupported PRX flag: c"),  # no escaping of "/"
        (prxchange("s/a/b/z", -1, "x"), "Unsupported PRX flag: z"),
        (prxchange("s/(/b/", -1, "x"), "Invalid prxchange pattern: missing ): ("),
        (prxchange("s/a/b/", "x", "a"), "numeric value required, got 'x'"),
        # The arguments are converted before the pattern is read.
        (prxchange("s/(/b/", "two", "a"), "numeric value required, got 'two'"),
        (call("prxmatch", text("/a/")), "prxmatch() expects 2 arguments"),
        (call("prxmatch", text("/a/"), text("a"), text("b")), "prxmatch() expects 2 arguments"),
        (call("prxchange", text("s/a/b/"), text("a")), "prxchange() expects 3 arguments"),
    ],
)
def test_pattern_function_messages(expression, message):
    assert failure(expression) == message


def test_argument_conversion_fails_before_the_pattern_is_compiled():
    table = pa.table({"ts": pa.array([5], pa.timestamp("s"))})
    expected = ("raw timestamp (value=5, unit=Second, timezone=None) cannot be converted to text")
    assert failure(call("prxmatch", text("/(/"), name("ts")), table) == expected
    assert failure(call("prxmatch", name("ts"), text("a")), table) == expected
    assert failure(call("prxchange", text("s/(/x/"), num("1"), name("ts")), table) == expected


def test_function_names_match_in_any_case():
    assert value(call("PrxMatch", text("/b/"), text("ab"))) == 2
    assert value(call("PRXCHANGE", text("s/b/c/"), num("1"), text("ab"))) == "ac"


def test_a_bad_pattern_writes_nothing_to_standard_error():
    # The expression engine logs compile errors by default; the engine never does.
    script = textwrap.dedent("""
        import pyarrow as pa
        from typed_program import assign, call, execute, if_, num, only_diagnostic, simple_program, text
        for pattern_call in (call("prxmatch", text("/(/m"), text("a")),
                             call("prxchange", text("s/a**/b/"), num("1"), text("a")),
                             call("prxmatch", text("/\\\\p{Nope}/"), text("a"))):
            program = simple_program(if_(num("1"), then=assign("y", pattern_call)))
            print(only_diagnostic(execute(program, {"a": pa.table({"x": [1]})}))["message"])
    """)
    tests_dir = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([tests_dir, *sys.path])
    completed = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                               env=env, timeout=120, check=False)
    assert completed.returncode == 0, completed.stderr
    assert completed.stderr == ""
    assert completed.stdout.splitlines() == [
        "Kovra statement execution failed: Invalid prxmatch pattern: missing ): (",
        "Kovra statement execution failed: Invalid prxchange pattern: bad repetition operator: **",
        "Kovra statement execution failed: Invalid prxmatch pattern: invalid character class range: \\p{Nope}",
    ]


# -------------------------------------------------------------------- guards


def test_a_pattern_that_backtracking_engines_take_exponential_time_on_runs_in_linear_time():
    # Nested repetition that cannot match: a backtracking engine tries about
    # 2^n ways of splitting n letters. At n = 50,000 that could never finish;
    # a linear-time engine answers at once, on every row.
    table = pa.table({"t": ["a" * 50_000 + "!", "a" * 50_000]})
    assert values(call("prxmatch", text("/^(a|aa)+$/"), name("t")), table) == [0, 1]
    assert values(call("prxmatch", text("/(a+)+b/"), name("t")), table) == [0, 0]
    changed = values(call("prxchange", text("s/^(a*)*$/done/"), lit(-1), name("t")), table)
    assert changed == ["a" * 50_000 + "!", "done"]


def test_repeated_passes_that_keep_growing_the_text_stop_at_the_largest_text():
    # Each pass doubles the text: 28 passes reach the largest text exactly.
    message = failure(prxchange("s/^.*$/$0$0/s", 1e12, "x"))
    assert message == ("prxchange stopped after 28 passes: text value of 536870912 bytes "
                       "exceeds the largest text of 268435456 bytes")


def test_repeated_passes_that_never_settle_stop_instead_of_running_for_hours():
    # Adding one character per pass would take a trillion passes, each
    # copying the whole text; a replacement that swaps two characters would
    # never stop changing the text.
    grow = failure(prxchange("s/^/ab/", 1e12, ""))
    assert grow.startswith("prxchange stopped after ")
    assert grow.endswith(" passes: the passes would search more than 1073741824 bytes of text")
    passes = int(grow.split()[3])
    assert 10_000 < passes < 100_000
    # Each pass counts its text and a fixed 4096 bytes: 262,016 passes of
    # 4098 bytes fit in 2^30.
    swap = failure(prxchange("s/^(.)(.)/$2$1/", 1e15, "ab"))
    assert swap == ("prxchange stopped after 262016 passes: "
                    "the passes would search more than 1073741824 bytes of text")


def test_one_pass_stops_at_the_largest_text():
    # An empty match before every character inserts the replacement: 2^20
    # characters times 2^9 bytes is 2^29 bytes.
    table = pa.table({"t": ["x" * (1 << 20)]})
    replacement = "r" * 512
    message = failure(call("prxchange", text(f"s/y*/{replacement}/"), lit(-1), name("t")), table)
    assert message.startswith("prxchange result is too large: text value of ")
    assert message.endswith(" bytes exceeds the largest text of 268435456 bytes")
