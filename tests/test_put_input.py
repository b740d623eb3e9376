"""put() and input(): the builtin formats and informats with exact texts
(ties, huge and tiny magnitudes, negative zero, NaN and the infinities), the
user-defined catalogs, and every message."""

import datetime
import math
import random

import pyarrow as pa
import pytest

from typed_program import (
    assign,
    call,
    execute,
    name,
    num,
    only_diagnostic,
    output_tables,
    simple_program,
    text,
)

INF = float("inf")
NAN = float("nan")
MAX = 1.7976931348623157e308


def column_of(function, values, formats, value_type=None, format_catalog=None):
    """function(x, f) over a table of (value, format) rows; the y column."""
    table = pa.table({"x": pa.array(values, value_type), "f": pa.array(formats, pa.string())})
    result = execute(simple_program(assign("y", call(function, name("x"), name("f")))), {"a": table},
                     format_catalog=format_catalog)
    return output_tables(result)["out"].column("y").to_pylist()


def failure(expression, table=None, format_catalog=None):
    table = table if table is not None else pa.table({"x": [1]})
    record = only_diagnostic(execute(simple_program(assign("y", expression)), {"a": table},
                                     format_catalog=format_catalog))
    # The assignment's display text is the default one of the builders.
    prefix = "Kovra statement execution failed: assignment expression failed: 'a': "
    assert record["message"].startswith(prefix), record["message"]
    return record["message"][len(prefix):]


# ------------------------------------------------------------------- put

NUMBER_CASES = [
    (3.14159, "8.2", "3.14"),
    (-3.14159, "z6.2", "-03.14"),
    (42.0, "z5.", "00042"),
    (123456.0, "z3.", "123456"),
    (-0.0, "z5.1", "-00.0"),
    (1234567.891, "comma12.2", "1,234,567.89"),
    (-1234.5, "comma10.", "-1,234"),
    (999.5, "comma6.", "1,000"),
    (3.0, "best.", "3"),
    (0.1, "BEST.", "0.1"),
    (2.5, " best ", "2.5"),
    # Exact ties go to the even digit; near-ties follow the double's exact value.
    (2.5, "8.", "2"),
    (3.5, "8.", "4"),
    (-2.5, "8.", "-2"),
    (0.125, "8.2", "0.12"),
    (0.375, "8.2", "0.38"),
    (2.675, "8.2", "2.67"),
    (1.005, "8.2", "1.00"),
    # Signs, magnitudes and special values.
    (-0.0, "8.2", "-0.00"),
    (-0.001, "8.2", "-0.00"),
    (-0.0, "best.", "-0"),
    (1e23, "best.", "99999999999999991611392"),
    (1e-17, "best.", "0"),
    (1e21, "8.2", "1000000000000000000000.00"),
    (5e-324, "8.2", "0.00"),
    (5e-324, "best.", "0"),
    (1e-7, "best.", "0.0000001"),
    (MAX, "comma4.", format(MAX, ",.0f")),
    (NAN, "8.2", "NaN"),
    (NAN, "best.", "NaN"),
    (INF, "comma8.2", "inf"),
    (-INF, "best.", "-inf"),
    (-INF, "z8.", "-inf"),
    (NAN, "z5.", "NaN"),
    (None, "8.2", None),
    (None, "best.", None),
    (None, "nosuch.", None),
]


def test_number_formats():
    values = [case[0] for case in NUMBER_CASES]
    formats = [case[1] for case in NUMBER_CASES]
    got = column_of("put", values, formats, pa.float64())
    assert list(zip(values, formats, got)) == [(v, f, t) for v, f, t in NUMBER_CASES]


def test_fixed_decimals_agree_with_correctly_rounded_decimal_expansion():
    # Python's own fixed formatting rounds the exact binary value with ties
    # to even: an independent reference over random magnitudes and decimals.
    rng = random.Random(14)
    values, formats, expected = [], [], []
    for _ in range(400):
        x = rng.choice([rng.uniform(-1e6, 1e6), rng.uniform(-1, 1), rng.randint(-10**6, 10**6) / 8,
                        math.ldexp(rng.random(), rng.randint(-80, 200))])
        d = rng.randint(0, 25)
        for fmt, reference in ((f"10.{d}", format(x, f".{d}f")), (f"comma9.{d}", format(x, f",.{d}f"))):
            values.append(x)
            formats.append(fmt)
            expected.append(reference)
    assert column_of("put", values, formats, pa.float64()) == expected


@pytest.mark.parametrize(
    "values, value_type, formats, expected",
    [
        ([42, -7], pa.int64(), ["z5.", "z4."], ["00042", "-007"]),
        (["3.5", "1e3"], pa.string(), ["8.2", "best."], ["3.50", "1000"]),
        ([datetime.date(2024, 1, 31)] * 5, pa.date32(),
         ["yymmdd10.", "e8601da.", "yymmdd8.", "yymmdd6.", "e8601dt."],
         ["2024-01-31", "2024-01-31", "20240131", "240131", "2024-01-31T00:00:00"]),
        ([datetime.time(7, 30, 5, 250000)], pa.time32("ms"), ["time."], ["07:30:05"]),
        (["07:30", "2024-02-29"], pa.string(), ["time.", "yymmdd6."], ["07:30:00", "240229"]),
    ],
)
def test_other_value_kinds_through_the_builtin_formats(values, value_type, formats, expected):
    assert column_of("put", values, formats, value_type) == expected


@pytest.mark.parametrize(
    "value, format_, message",
    [
        (num("3"), text("best12."), "Unsupported format: best12"),
        (num("3"), text("comma10"), "Unsupported format: comma10"),
        (num("3"), text(" Z5 "), "Unsupported format:  Z5 "),
        (num("3"), text("8"), "Unsupported format: 8"),
        (text("M"), text("$nosuch."), "Unsupported format: $nosuch."),
        (num("3"), text("date9."), "Unsupported format: date9"),
        (num("3"), text("Zed."), "Unsupported format: zed"),
        (num("3"), text("comma."), "Unsupported format: comma"),
        (num("3"), text("8.2.1"), "Unsupported format: 8.2.1"),
        (text("x"), text("8.2"), "numeric value required, got 'x'"),
        (num("3"), text("time."), "time value required"),
        (num("3"), text("yymmdd10."), "date value required"),
        (text("2024-02-30"), text("e8601da."), "date value required, got '2024-02-30'"),
        (num("3"), text("8.65536"), "Unsupported format: 8.65536: at most 65535 decimals are supported"),
        (num("3"), text("z300000000."),
         "Unsupported format: z300000000: a zero padding to 300000000 characters exceeds the largest text of "
         "268435456 bytes"),
    ],
)
def test_put_failures(value, format_, message):
    assert failure(call("put", value, format_)) == message


def test_put_of_a_date_as_number_and_the_count_message():
    dates = pa.table({"x": pa.array([datetime.date(2024, 1, 31)], pa.date32())})
    assert failure(call("put", name("x"), text("8.2")), dates) == "date value cannot be converted to number"
    assert failure(call("put", name("x"))) == "put() expects 2 arguments"
    assert failure(call("input", text("1"), text("best."), text("x"))) == "input() expects 2 arguments"


def test_the_largest_decimals_and_padding_are_rendered_in_full():
    [decimals, padded] = column_of("put", [1.0, -1.0], ["8.65535", "z100000."], pa.float64())
    assert decimals == "1." + "0" * 65535
    assert padded == "-" + "0" * 99998 + "1"


# ------------------------------------------------------------ put catalogs

CATALOG = {
    "formats": {
        "numeric": {"yn": {1: "Yes", 0: "No", None: "Unknown"}, "g": {1: "numeric g"}, "YN": {1: "never"}},
        "character": {"sex": {"M": "Male", "F": "Female"}, "g": {"1": "character g"}},
    },
    "informats": {"grade": {"A": 4, "B": 3.0}},
}


@pytest.mark.parametrize(
    "values, value_type, formats, expected",
    [
        ([1.0, 0.0, None, 2.0], pa.float64(), ["yn.", " YN ", "yn.", "yn."], ["Yes", "No", "Unknown", "2"]),
        # A Python int key is a Number: an Integer value does not match it.
        ([1], pa.int64(), ["yn."], ["1"]),
        (["M", "X", None], pa.string(), ["$sex.", "$SEX", "$sex."], ["Male", "X", ""]),
        # The same name in both catalogs: "$" picks the character one.
        (["1", "1"], pa.string(), ["$g.", "g."], ["character g", "1"]),
    ],
)
def test_put_looks_catalogs_up_by_normalised_name(values, value_type, formats, expected):
    assert column_of("put", values, formats, value_type, CATALOG) == expected


def test_a_catalog_name_in_another_spelling_is_never_found():
    # "YN" is stored as spelled, and lookups use the normalised "yn"; with
    # only "YN" in the catalog the builtin formats answer.
    catalog = {"formats": {"numeric": {"YN": {1: "Yes"}}}}
    assert failure(call("put", num("1"), text("YN.")), format_catalog=catalog) == "Unsupported format: yn"


# ------------------------------------------------------------------ input


@pytest.mark.parametrize(
    "texts, informats, expected",
    [
        (["  12.5 ", "1e3", "-inf", "12.5", "+.5"], ["best.", "BEST", "best.", "best", "best."],
         [12.5, 1000.0, -INF, 12.5, 0.5]),
        (["", "   ", ""], ["anything.", "best.", "$nosuch"], [None, None, None]),
        (["240131", "991231", "2401311", "+10101", "20240131", " 2024-01-31 ", "2024-1-5", "2024-02-29"],
         ["yymmdd6.", "yymmdd6.", "yymmdd6.", "yymmdd6.", "yymmdd8.", "yymmdd10.", "e8601da.", "yymmdd10."],
         [datetime.date(2024, 1, 31), datetime.date(2099, 12, 31), datetime.date(2024, 1, 31),
          datetime.date(2001, 1, 1), datetime.date(2024, 1, 31), datetime.date(2024, 1, 31),
          datetime.date(2024, 1, 5), datetime.date(2024, 2, 29)]),
        (["07:30", "07:30:15", "23:59:59"], ["time.", "time.", "TIME"],
         [datetime.time(7, 30), datetime.time(7, 30, 15), datetime.time(23, 59, 59)]),
    ],
)
def test_builtin_informats(texts, informats, expected):
    assert column_of("input", texts, informats) == expected


def test_datetime_informat_and_a_number_as_the_text():
    program = simple_program(
        assign("d", call("input", text("2024-01-31T10:15:00"), text("e8601dt."))),
        assign("n", call("input", num("12.5"), text("best."))),
        assign("nan", call("input", text("NaN"), text("best."))),
    )
    out = output_tables(execute(program, {"a": pa.table({"x": [1]})}))["out"].to_pylist()[0]
    assert out["d"] == datetime.datetime(2024, 1, 31, 10, 15)
    assert out["n"] == 12.5
    assert math.isnan(out["nan"])


@pytest.mark.parametrize(
    "value, informat, message",
    [
        ("x", "best.", "Invalid numeric value: x"),
        (" 1,000 ", "best.", "Invalid numeric value: 1,000"),
        ("2401", "yymmdd6.", "Invalid yymmdd6 value: 2401"),
        ("24ab31", "yymmdd6.", "Invalid yymmdd6 value: 24ab31"),
        ("240230", "yymmdd6.", "Invalid yymmdd6 value: 240230"),
        ("2413é1", "yymmdd6.", "Invalid yymmdd6 value: 2413é1"),
        ("2024013", "yymmdd8.", "Invalid yymmdd8 value: 2024013"),
        ("20241301", "yymmdd8.", "Invalid yymmdd8 value: 20241301"),
        ("2024-02-30", "yymmdd10.", "Invalid date value: 2024-02-30"),
        ("20240131", "e8601da.", "Invalid date value: 20240131"),
        ("2024-01-31 10:00:00", "e8601dt.", "Invalid datetime value: 2024-01-31 10:00:00"),
        ("25:00", "time.", "time value required, got '25:00'"),
        (" x ", "nosuch.", "Unsupported informat: nosuch"),
        ("1", "$best.", "Unsupported informat: $best"),
    ],
)
def test_input_failures(value, informat, message):
    assert failure(call("input", text(value), text(informat))) == message


def test_input_looks_informat_catalogs_up_first():
    texts = ["A", "B", "C", " A"]
    informats = ["grade.", "GRADE", "grade.", "grade."]
    assert column_of("input", texts, informats, format_catalog=CATALOG) == [4.0, 3.0, None, None]


def test_an_unknown_informat_after_the_catalog_is_the_builtin_failure():
    assert failure(call("input", text("A"), text("best.")), format_catalog=CATALOG) == \
        "Invalid numeric value: A"
