#!/usr/bin/env bash
# Runs every test: pytest against the installed module, the portable wheel
# installed into a clean environment, then the GoogleTest suite of the engine
# core built with AddressSanitizer and UBSan, then (last block) the module
# itself built with both: pytest and a bounded fuzz run.
# Run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."

.venv/bin/python -m pytest -q tests "$@"

./scripts/build_wheel.sh
./scripts/check_wheel.sh

export PATH="$PWD/.venv/bin:$PATH"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVARNEL_BUILD_MODULE=OFF -DVARNEL_SANITIZE=ON -DVARNEL_BUILD_TESTS=ON \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" > build/sanitize.configure.log
cmake --build build/sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure

# --- The module under AddressSanitizer and UBSan ----------------------------
# The pytest suite and a bounded fuzz run (tests/fuzz, about a minute) against
# a module built with both sanitizers, in a build directory of its own. The
# interpreter is not built with them, so their runtime is preloaded, and
# libstdc++ with it: loaded any later, C++ exceptions abort inside the
# sanitizer's interceptors. Tests that load other native code which trips the
# sanitizer (DuckDB) carry the third_party_native mark and run above only.
cmake -S . -B build/sanitize-module -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARNEL_BUILD_MODULE=ON -DVARNEL_BUILD_TESTS=OFF -DVARNEL_SANITIZE=ON -DVARNEL_STRIP_MODULE=OFF \
  -DPython_EXECUTABLE="$PWD/.venv/bin/python" > build/sanitize-module.configure.log
cmake --build build/sanitize-module
sanitized() {
  LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    PYTHONMALLOC=malloc PYTHONPATH="$PWD/build/sanitize-module" "$@"
}
sanitized .venv/bin/python -m pytest -q -p no:cacheprovider -m "not third_party_native" tests
sanitized .venv/bin/python tests/fuzz/run_fuzz.py --seconds 60
