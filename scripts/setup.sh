#!/usr/bin/env bash
# Sets up a fresh machine for varnel_native: the Debian packages the build
# needs (installed only when missing), a virtual environment in .venv with the
# pinned Python packages, and the extension module built and installed there.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(g++ pkg-config libicu-dev libsimdjson-dev libgtest-dev)
missing=()
for package in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

python=${PYTHON:-python3}
if [[ ! -x .venv/bin/python ]]; then
  "$python" -m venv .venv
fi
.venv/bin/python -m pip install -q --disable-pip-version-check -r requirements-dev.txt
# No build isolation: the build uses the pinned packages of the venv, and the
# build directory under build/ is reused, so a second run only relinks.
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps .
.venv/bin/python -c "import varnel_native" && echo "setup: varnel_native is installed in .venv"
