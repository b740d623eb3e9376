#!/usr/bin/env bash
# Installs the wheel that scripts/build_wheel.sh left in dist/ into a fresh
# virtual environment holding nothing but pyarrow, and runs the example there,
# outside the source tree. The module must load the Arrow libraries of that
# pyarrow and none of the system's ICU, RE2 or simdjson.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
env=build/wheel-check
wheel=$(ls dist/varnel_native-*manylinux*.whl)

rm -rf "$env"
.venv/bin/python -m venv "$env"
"$env/bin/python" -m pip install -q --disable-pip-version-check "$wheel"
cd "$env"
bin/python -I - "$repo/examples/run_example.py" <<'PY'
import importlib.metadata
import pathlib
import re
import runpy
import sys

import pyarrow

site = pathlib.Path(pyarrow.__file__).resolve().parent.parent
installed = sorted(d.metadata["Name"].lower().replace("-", "_") for d in importlib.metadata.distributions())
extra = set(installed) - {"pip", "setuptools", "pyarrow", "varnel_native"}
assert not extra, f"the check environment holds more than pyarrow: {installed}"
for typed in ["varnel_native.pyi", "varnel_native-stubs/__init__.pyi", "varnel_tools/py.typed"]:
    assert (site / typed).is_file(), f"the wheel did not install {typed}"

runpy.run_path(sys.argv[1], run_name="__main__")

mapped = {line.split()[-1] for line in open("/proc/self/maps") if line.rstrip().endswith(".so") or ".so." in line}
native = sorted(p for p in mapped if re.search(r"/lib(icu|re2|simdjson|arrow)", p))
outside = [p for p in native if not p.startswith(str(site))]
assert not outside, f"libraries loaded from outside the environment: {outside}"
assert any("/pyarrow/libarrow.so" in p for p in native), native
print("check_wheel: the example ran from the wheel; native libraries:",
      ", ".join(p.removeprefix(str(site) + "/") for p in native))
PY
