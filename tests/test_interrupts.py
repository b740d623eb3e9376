"""Exceptions that are no failure of the data (KeyboardInterrupt, SystemExit,
MemoryError and anything outside Exception) leave execute_block unchanged
wherever Python raises them, and Ctrl-C stops every long phase of a run
soon, leaving the module ready for the next call."""

import _thread
import os
import signal
import subprocess
import threading
import time

import pyarrow as pa
import pytest

import varnel_native
from typed_program import (
    assign,
    do,
    end,
    execution_plan,
    name,
    num,
    only_diagnostic,
    output_tables,
    payload,
    row_loop_plan,
    simple_program,
    stream,
)

A = pa.table({"x": [1.0, 2.0]})
PROGRAM = simple_program(assign("y", name("x")))


class Stop(BaseException):
    """Derives from BaseException only, like KeyboardInterrupt."""


FATAL = [KeyboardInterrupt("ctrl-c"), SystemExit(3), MemoryError("no room"), Stop("not an Exception")]


def fatal_ids(exception):
    return type(exception).__name__


def raising(exception):
    def function(*args, **kwargs):
        raise exception

    return function


# --------------------------------------------------- the plan and the streams


class RaisingObject:
    """An object whose attribute `key` raises; every other attribute is absent."""

    def __init__(self, key, exception, values=None):
        self._key = key
        self._exception = exception
        self._values = values or {}

    def __getattr__(self, attribute):
        if attribute == self._key:
            raise self._exception
        if attribute in self._values:
            return self._values[attribute]
        raise AttributeError(attribute)


class RaisingSequence:
    """A sequence whose items cannot be read."""

    def __init__(self, exception):
        self._exception = exception

    def __len__(self):
        return 1

    def __getitem__(self, index):
        raise self._exception


class RaisingKey(str):
    """A dict key that collides with `name` and raises when compared."""

    def __new__(cls, name, exception):
        key = super().__new__(cls, "zz-" + name)
        key.collides_with = name
        key.exception = exception
        return key

    def __hash__(self):
        return hash(self.collides_with)

    def __eq__(self, other):
        raise self.exception


def plan_sites(exception):
    """(description, payload fields) of every plan and stream read that can raise."""
    handoff_raises = RaisingObject("get", exception)
    return [
        ("plan attribute", {"plan": RaisingObject("row_loop_plan", exception)}),
        ("row loop plan key", {"plan": execution_plan(RaisingObject("mode", exception))}),
        ("row loop plan list", {"plan": execution_plan(row_loop_plan(source_slot_order=RaisingSequence(exception)))}),
        ("output handoff plan", {"plan": RaisingObject(
            "output_handoff_plan", exception, {"row_loop_plan": row_loop_plan()})}),
        ("output handoff mapping", {"plan": execution_plan(output_handoff=handoff_raises)}),
        ("output handoff list", {"plan": execution_plan(output_handoff={
            "projected_columns_by_target": {"out": RaisingSequence(exception)}})}),
    ]


@pytest.mark.parametrize("exception", FATAL, ids=fatal_ids)
@pytest.mark.parametrize("site", range(6), ids=[s for s, _ in plan_sites(None)])
def test_plan_reads_pass_fatal_exceptions_through(exception, site):
    _, fields = plan_sites(exception)[site]
    with pytest.raises(type(exception)) as info:
        varnel_native.execute_block(payload(PROGRAM, {"a": A}, **fields))
    assert info.value is exception


@pytest.mark.parametrize("exception", FATAL, ids=fatal_ids)
@pytest.mark.parametrize("kind, dataset", [("none", "a"), ("prepared_set", "b")])
def test_input_stream_lookups_pass_fatal_exceptions_through(exception, kind, dataset):
    # With prepared_set only the first stream is required, so the lookup of
    # "b" happens while the streams are read, not while they are checked.
    p = payload(simple_program(source=["a", "b"]), preparation_kind=kind)
    p["input_streams"] = {RaisingKey(dataset, exception): stream(A)}
    if dataset != "a":
        p["input_streams"]["a"] = stream(A)
    with pytest.raises(type(exception)) as info:
        varnel_native.execute_block(p)
    assert info.value is exception


def test_ordinary_failures_of_the_plan_stay_value_errors():
    # The counterpart of the tests above: an Exception is the plan's failure.
    with pytest.raises(ValueError, match="failed to read plan attr 'row_loop_plan': RuntimeError: broken"):
        varnel_native.execute_block(payload(PROGRAM, {"a": A}, plan=RaisingObject(
            "row_loop_plan", RuntimeError("broken"))))


# ----------------------------------------------------------------- the export


class FakeClass:
    """Stands in for a pyarrow class whose one method raises."""

    def __init__(self, method, exception):
        setattr(self, method, raising(exception))


EXPORT_SITES = {
    # Every export builds the schema and the table.
    "pyarrow.schema": lambda m, e: m.setattr(pa, "schema", raising(e)),
    "Table.from_arrays": lambda m, e: m.setattr(pa, "Table", FakeClass("from_arrays", e)),
    # Engine-built columns cross through the C Data Interface.
    "Array._import_from_c_capsule": lambda m, e: m.setattr(pa, "Array", FakeClass("_import_from_c_capsule", e)),
    # Typed columns are built by pyarrow from Python values.
    "pyarrow.array": lambda m, e: m.setattr(pa, "array", raising(e)),
    "pyarrow.field": lambda m, e: m.setattr(pa, "field", raising(e)),
}


def export_payload():
    # y's values are already float64 and cross as the engine built them; z
    # asks for float32, which pyarrow builds from Python values.
    typed = execution_plan(output_handoff={"type_expectations_by_target": {"out": {"y": "float", "z": "float32"}}})
    return payload(simple_program(assign("y", name("x")), assign("z", name("x"))), {"a": A}, plan=typed)


@pytest.mark.parametrize("exception", FATAL, ids=fatal_ids)
@pytest.mark.parametrize("site", EXPORT_SITES)
def test_the_export_passes_fatal_exceptions_through(monkeypatch, exception, site):
    p = export_payload()
    EXPORT_SITES[site](monkeypatch, exception)
    with pytest.raises(type(exception)) as info:
        varnel_native.execute_block(p)
    assert info.value is exception


def test_an_ordinary_failure_of_the_export_stays_a_diagnostic(monkeypatch):
    p = export_payload()
    monkeypatch.setattr(pa, "array", raising(ValueError("no array today")))
    assert only_diagnostic(varnel_native.execute_block(p)) == {
        "code": "RUNTIME_KOVRA_NATIVE_EXECUTION_FAILED",
        "severity": "error",
        "location": "output_streams",
        "message": "Kovra native runtime failed to export output streams: "
        "failed to build typed Arrow array for 'z': ValueError: no array today",
    }


# ----------------------------------------------------------- Ctrl-C and time

ENDLESS = simple_program(do("i", num("1"), num("1000000000000000000")), end())


class Watchdog(BaseException):
    pass


@pytest.fixture
def watchdog():
    """Ends a test that the interrupt under test failed to stop: SIGALRM's
    handler runs where the engine polls for signals and raises Watchdog. The
    test fails when it fired, whatever exception reached the test."""
    fired = []

    def expire(signum, frame):
        fired.append(signum)
        raise Watchdog("the interrupt did not stop the run within 30 seconds")

    # A process started in the background by a non-interactive shell (as CI
    # runs) inherits SIGINT ignored, and Python then leaves it ignored, so
    # Ctrl-C would never become KeyboardInterrupt: install Python's own
    # handler, as every interactive session has it.
    previous_int = signal.signal(signal.SIGINT, signal.default_int_handler)
    previous = signal.signal(signal.SIGALRM, expire)
    signal.alarm(30)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)
    signal.signal(signal.SIGINT, previous_int)
    assert not fired, "the interrupt did not stop the run within 30 seconds"


def assert_module_works():
    tables = output_tables(varnel_native.execute_block(payload(PROGRAM, {"a": A})))
    assert tables["out"].to_pydict() == {"x": [1.0, 2.0], "y": [1.0, 2.0]}


def test_interrupt_main_from_another_thread_stops_the_row_loop(watchdog):
    # The thread can only run, and deliver its interrupt, if the loop lets go
    # of the interpreter lock.
    p = payload(ENDLESS, {"a": A})

    def interrupt():
        time.sleep(0.3)
        _thread.interrupt_main()

    sender = threading.Thread(target=interrupt)
    sender.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            varnel_native.execute_block(p)
    finally:
        sender.join()
    assert_module_works()


def test_ctrl_c_from_outside_stops_the_row_loop(watchdog):
    sender = subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
    try:
        with pytest.raises(KeyboardInterrupt):
            varnel_native.execute_block(payload(ENDLESS, {"a": A}))
    finally:
        sender.wait()
    assert_module_works()


def test_ctrl_c_stops_the_import_of_a_long_input(watchdog):
    # Millions of empty batches take seconds to read, and a list iterator
    # hands them over without running Python code, so only the engine can
    # notice the signal. The program reads one row: no row loop polls after
    # the import.
    schema = pa.schema([("x", pa.float64())])
    empty = pa.record_batch([pa.array([], pa.float64())], schema=schema)
    batches = iter([empty] * 3_000_000 + [pa.record_batch([pa.array([1.0])], schema=schema)])
    p = payload(PROGRAM, {"a": pa.RecordBatchReader.from_batches(schema, batches)})
    sender = subprocess.Popen(["sh", "-c", f"sleep 0.5; kill -INT {os.getpid()}"])
    try:
        with pytest.raises(KeyboardInterrupt):
            varnel_native.execute_block(p)
    finally:
        sender.wait()
    assert batches.__length_hint__() > 1_000_000, "the import went on after Ctrl-C"
    assert_module_works()
