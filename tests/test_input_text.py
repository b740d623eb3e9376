"""Text of the inputs: Utf8 and LargeUtf8 values, also inside lists, structs
and dictionaries, must be well-formed UTF-8. A column that is not is refused
when the input is read, naming the dataset, the column and the row, whether
or not the program reads it; nothing is ever rewritten."""

import pyarrow as pa
import pytest

from typed_program import (
    assign,
    binary,
    execute,
    name,
    only_diagnostic,
    output_tables,
    simple_program,
    text,
)

PASS_THROUGH = simple_program(assign("y", name("x")))


def texts(values, large=False):
    """A text array holding exactly these bytes, unchecked, as a producer
    outside pyarrow could hand it over."""
    raw = pa.array(values, pa.large_binary() if large else pa.binary())
    return raw.view(pa.large_string() if large else pa.string())


def refusal(column, row, dataset="a"):
    return {
        "code": "RUNTIME_KOVRA_BRIDGE_ARROW_EXPORT_FAILED",
        "severity": "error",
        "location": f"dataset:{dataset}",
        "message": f"Kovra native runtime failed to read input rows: "
        f"text column '{column}' is not valid UTF-8 at row {row}",
    }


def with_x(column, rows=None):
    rows = len(column) if rows is None else rows
    return pa.table({"x": pa.array([1.0] * rows), "s": column})


def list_of(values):
    return pa.ListArray.from_arrays(pa.array([0, 1, 3], pa.int32()), texts(values))


def struct_of(values):
    return pa.StructArray.from_arrays([texts(values)], names=["k"])


def dictionary_of(indices, entries):
    return pa.DictionaryArray.from_arrays(pa.array(indices, pa.int32()), texts(entries))


def null_over_garbage():
    # Row 1 is null; the bytes its offsets span are not text and never read.
    validity = pa.py_buffer(bytes([0b101]))
    offsets = pa.py_buffer(pa.array([0, 2, 4, 5], pa.int32()).buffers()[1].to_pybytes())
    return pa.Array.from_buffers(pa.string(), 3, [validity, offsets, pa.py_buffer(b"ok\xff\xfez")])


@pytest.mark.parametrize(
    "table, column, row",
    [
        (with_x(texts([b"fine", b"caf\xe9"])), "s", 1),  # Latin-1, not UTF-8
        (with_x(texts([b"\xff"], large=True)), "s", 0),
        (with_x(texts([b"a", b"b", b"\xc3"])), "s", 2),  # a sequence cut short
        (with_x(texts([b"\xc0\xaf"])), "s", 0),  # an overlong form of '/'
        (with_x(texts([b"\xed\xa0\x80"])), "s", 0),  # a surrogate
        (with_x(texts([b"\xf4\x90\x80\x80"])), "s", 0),  # past U+10FFFF
        (with_x(list_of([b"a", b"b", b"\xff"]), 2), "s", 1),
        (with_x(struct_of([b"a", b"\x80"])), "s", 1),
        (with_x(dictionary_of([0, 1, 1], [b"ok", b"\xff"])), "s", 1),
    ],
    ids=["latin-1", "large", "cut short", "overlong", "surrogate", "past the last code point",
         "in a list", "in a struct", "in a dictionary"],
)
def test_malformed_text_the_program_never_reads_is_refused(table, column, row):
    assert only_diagnostic(execute(PASS_THROUGH, {"a": table})) == refusal(column, row)


def test_the_row_counts_over_the_whole_input_and_names_the_dataset():
    first = pa.record_batch({"x": [1.0, 2.0], "s": texts([b"a", b"b"])})
    second = pa.record_batch({"x": [3.0], "s": texts([b"\xfe"])})
    inputs = {"good": pa.table({"x": [0.0], "s": ["fine"]}), "bad": pa.Table.from_batches([first, second])}
    prog = simple_program(source=["good", "bad"])
    assert only_diagnostic(execute(prog, inputs)) == refusal("s", 2, dataset="bad")


def test_text_the_program_reads_is_refused_before_any_row_runs():
    prog = simple_program(assign("same", binary("==", name("s"), text("caf\u00e9"))))
    assert only_diagnostic(execute(prog, {"a": with_x(texts([b"caf\xe9"]))})) == refusal("s", 0)


@pytest.mark.parametrize(
    "column, expected",
    [
        (texts(["caf\u00e9 \u65e5\u672c \U0001f600".encode(), b""]), ["caf\u00e9 \u65e5\u672c \U0001f600", ""]),
        (null_over_garbage(), ["ok", None, "z"]),
        (dictionary_of([0, 0, 0], [b"used", b"\xff never used"]), ["used", "used", "used"]),
    ],
    ids=["multi-byte", "garbage under a null", "unused dictionary entry"],
)
def test_well_formed_text_passes_through_unchanged(column, expected):
    tables = output_tables(execute(PASS_THROUGH, {"a": with_x(column)}))
    assert tables["out"].column("s").to_pylist() == expected
