"""The "format_catalog_payload": its layout, entry order, and every error
with its exact type and text."""

import pyarrow as pa
import pytest

from typed_program import assign, call, execute, name, output_tables, simple_program, text

TABLE = pa.table({"x": [1.0]})


def run(format_catalog, *statements):
    # Passed as its own key so that None reaches the engine as a value.
    return execute(simple_program(*statements), {"a": TABLE}, format_catalog_payload=format_catalog)


def put_x(format_name, format_catalog):
    result = run(format_catalog, assign("y", call("put", name("x"), text(format_name))))
    return output_tables(result)["out"].column("y")[0].as_py()


class OneAsFloat:
    """Distinct dict keys that all read as the Number 1."""

    def __init__(self, tag):
        self.tag = tag

    def __float__(self):
        return 1.0


class NoText:
    def __str__(self):
        raise RuntimeError("no text")


def bad_date():
    import datetime

    class Odd(datetime.date):
        month = property(lambda self: 13)

    return Odd(2024, 1, 1)


@pytest.mark.parametrize(
    "catalog, error, message",
    [
        (None, ValueError, "payload.format_catalog_payload must be a dict"),
        ([], ValueError, "payload.format_catalog_payload must be a dict"),
        ({"formats": []}, ValueError, "payload.format_catalog_payload.formats must be a dict"),
        ({"formats": None}, ValueError, "payload.format_catalog_payload.formats must be a dict"),
        ({"formats": {"numeric": []}}, ValueError, "format catalog group must be a dict"),
        ({"formats": {"character": None}}, ValueError, "format catalog group must be a dict"),
        ({"formats": {"numeric": {"yn": [1]}}}, ValueError, "format catalog entries must be a dict"),
        ({"formats": {"character": {"s": None}}}, ValueError, "format catalog entries must be a dict"),
        ({"informats": []}, ValueError, "informat catalog group must be a dict"),
        ({"informats": {"g": 5}}, ValueError, "informat catalog entries must be a dict"),
        ({"formats": {"numeric": {1: {}}}}, TypeError, "'int' object is not an instance of 'str'"),
        ({"formats": {"numeric": {"yn": {1: 2}}}}, TypeError, "'int' object is not an instance of 'str'"),
        ({"informats": {3.5: {}}}, TypeError, "'float' object is not an instance of 'str'"),
        ({"informats": {"g": {"A": "4"}}}, TypeError, "must be real number, not str"),
        ({"informats": {"g": {"A": None}}}, TypeError, "must be real number, not NoneType"),
        ({"formats": {"numeric": {"d": {bad_date(): "x"}}}}, ValueError, "invalid python date component"),
        ({"formats": {"character": {"t": {NoText(): "x"}}}}, ValueError, "RuntimeError: no text"),
        # The numeric group is read first, then the character group, then the
        # informats: the first error wins.
        ({"informats": [], "formats": {"character": [], "numeric": {"a": []}}}, ValueError,
         "format catalog entries must be a dict"),
        ({"informats": [], "formats": {"character": {"a": []}}}, ValueError, "format catalog entries must be a dict"),
    ],
)
def test_malformed_catalogs_raise(catalog, error, message):
    with pytest.raises(error) as info:
        run(catalog)
    assert type(info.value) is error
    assert str(info.value) == message


def test_an_interrupt_while_reading_a_catalog_reaches_the_caller_unchanged():
    interrupt = KeyboardInterrupt("reading a key")

    class Interrupting:
        def __str__(self):
            raise interrupt

    with pytest.raises(KeyboardInterrupt) as info:
        run({"formats": {"character": {"t": {Interrupting(): "x"}}}})
    assert info.value is interrupt


@pytest.mark.parametrize(
    "catalog",
    [None, {}, {"formats": {}}, {"formats": {"numeric": {}}, "informats": {}, "other": [1, 2]}],
    ids=["absent", "empty", "empty formats", "empty groups and an ignored key"],
)
def test_absent_and_empty_catalogs_leave_the_builtin_formats(catalog):
    p = {} if catalog is None else {"format_catalog": catalog}
    result = execute(simple_program(assign("y", call("put", name("x"), text("8.2")))), {"a": TABLE}, **p)
    assert output_tables(result)["out"].column("y").to_pylist() == ["1.00"]


def test_entries_keep_the_payload_order_and_the_first_match_wins():
    first, second = OneAsFloat("first"), OneAsFloat("second")
    assert put_x("one.", {"formats": {"numeric": {"one": {first: "first", second: "second"}}}}) == "first"
    assert put_x("one.", {"formats": {"numeric": {"one": {second: "second", first: "first"}}}}) == "second"


def test_informat_numbers_are_floats_whatever_the_python_number():
    catalog = {"informats": {"g": {"A": 4, "B": 3.0, "C": True}}}
    table = pa.table({"t": ["A", "B", "C"]})
    result = execute(simple_program(assign("y", call("input", name("t"), text("g.")))), {"a": table},
                     format_catalog=catalog)
    column = output_tables(result)["out"].column("y")
    assert column.type == pa.float64()
    assert column.to_pylist() == [4.0, 3.0, 1.0]
