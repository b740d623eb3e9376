"""The type stubs of varnel_native: they match the module at run time, the
tests, examples and varnel_tools type-check against them, and they catch
misuse of the payload and the result."""

import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import varnel_native

mypy_api = pytest.importorskip("mypy.api")

ROOT = pathlib.Path(__file__).resolve().parent.parent
CONFIG = ROOT / "pyproject.toml"
STUB = ROOT / "python" / "varnel_native.pyi"


def mypy(*arguments):
    stdout, stderr, status = mypy_api.run(
        ["--config-file", str(CONFIG), "--cache-dir", str(ROOT / "build" / "mypy-cache"),
         "--no-error-summary", "--hide-error-context", *arguments]
    )
    return status, stdout + stderr


# What the stubs and the companion package declare; an error that names none
# of these is about a test's own code, not about its use of the module.
MODULE_NAMES = re.compile(
    r"varnel_native|varnel_tools|execute_block|render_diagnostics_vedrin|output_tables|RunError|"
    r"ExecutePayload|ExecuteResult|ExecutionPlan|RowLoopPlan|OutputHandoffPlan|FormatCatalogPayload|"
    r"FormatGroups|PhaseMetrics|DiagnosticRecord|RenderPayload|RenderDiagnostic|RenderLabel|RenderSpan"
)


def test_tests_examples_and_companion_package_type_check():
    status, output = mypy(str(ROOT / "python"), str(ROOT / "tests"), str(ROOT / "examples"))
    errors = [line for line in output.splitlines()
              if not line.startswith("tests") or MODULE_NAMES.search(line.split(": ", 1)[-1])]
    assert errors == [], output


def test_stubs_catch_misuse_and_type_the_result(tmp_path):
    use = tmp_path / "use.py"
    use.write_text(textwrap.dedent("""\
        import varnel_native
        from varnel_native import ExecutePayload

        payload: ExecutePayload = {"native_program_json": "{}", "preparation_kind": "sometimes",
                                   "input_streams": {}}
        result = varnel_native.execute_block(payload)
        reveal_type(result["phase_metrics"]["row_execution_ms"])
        reveal_type(result["diagnostics"][0]["message"])
        varnel_native.execute_block(["not", "a", "dict"])
        varnel_native.render_diagnostics_vedrin({"diagnostics": result["diagnostics"]}).upper()
        varnel_native.compile_block
    """))
    status, output = mypy(str(use))
    # line number -> what mypy reports there (the message tail: an error code or a revealed type)
    reported = {int(line.split(":")[1]): line.rsplit("  ", 1)[-1] if " error: " in line else line.split(": ", 2)[2]
                for line in output.splitlines()}
    assert status == 1
    assert reported == {
        4: "[typeddict-item]",                  # "sometimes" is no preparation kind
        7: 'Revealed type is "float"',
        8: 'Revealed type is "str"',
        9: "[arg-type]",                        # a list is no payload
        11: "[attr-defined]",                   # the module has two functions only
    }, output


def test_stub_functions_match_the_module(tmp_path):
    # Everything else in the stub exists for type checkers only.
    allowlist = tmp_path / "allowlist.txt"
    names = ["PreparationKind", "RowLoopPlan", "OutputHandoffPlan", "ExecutionPlan", "FormatGroups",
             "FormatCatalogPayload", "ExecutePayload", "PhaseMetrics", "DiagnosticRecord", "ExecuteResult",
             "RenderSpan", "RenderLabel", "RenderDiagnostic", "RenderPayload"]
    allowlist.write_text("".join(f"varnel_native.{n}\n" for n in names))
    module_dir = pathlib.Path(varnel_native.__file__).parent
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(module_dir), str(ROOT / "python")]))
    run = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "varnel_native", "--mypy-config-file", str(CONFIG),
         "--allowlist", str(allowlist)],
        capture_output=True, text=True, env=env, cwd=tmp_path,
    )
    assert run.returncode == 0, run.stdout + run.stderr
