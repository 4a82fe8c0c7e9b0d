#!/usr/bin/env bash
# Sets up a fresh Debian machine for the plug-in: system packages, a virtual environment in
# .venv with the engine and client stand-ins, and the plug-in itself built and installed.
# Safe to run again; it only installs what is missing, and the build tree of the wheel is kept,
# so a second run rebuilds only what changed.
# PYTHON, VENV and WHEEL_BUILD_DIR choose another interpreter, environment and build tree
# (scripts/test-py313.sh sets up .venv313 this way).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
python=${PYTHON:-python3}
venv=${VENV:-.venv}
wheel_build=${WHEEL_BUILD_DIR:-build/wheel}
# Two cores are the least a builder has; more jobs only swap on small machines.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
command -v redis-server >/dev/null || missing+=(redis-server)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v g++ >/dev/null || missing+=(g++)
"$python" -c 'import ensurepip, venv' 2>/dev/null || missing+=(python3-venv)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing system packages: ${missing[*]}"
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip
# pybind11: the range whose generated docstrings src/ext/common/signatures.cpp is tested with
# (2.13 does not compile the modules: its py::str(object) constructors are ambiguous here).
"$venv/bin/python" -m pip install -q cmake ninja pytest trustme "pybind11>=3.0,<3.2"
"$venv/bin/python" -m pip install -q -e platforms/corvex -e platforms/kovrac
"$venv/bin/python" -m pip install -q . -Cbuild-dir="$wheel_build"
echo "set up: $("$venv/bin/python" --version), plug-in installed in $venv"
