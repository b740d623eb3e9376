#!/usr/bin/env bash
# Runs every test: pytest against the installed module, the portable wheel
# installed into a clean environment, then the GoogleTest suite of the engine
# core built with AddressSanitizer and UBSan.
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
