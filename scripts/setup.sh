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

# A step whose inputs did not change since it last succeeded is skipped: each records a hash of
# its inputs in .venv, so a second run takes seconds. pip's output is shown only on failure.
inputs_hash() { find "$@" -type f -not -path '*/__pycache__/*' -print0 | sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1; }
# The sections of pyproject.toml that a step depends on (not the tools' settings, such as mypy's).
pyproject_sections() {
  "$venv/bin/python" -c 'import functools, json, sys, tomllib
data = tomllib.load(open("pyproject.toml", "rb"))
print(json.dumps([functools.reduce(lambda d, k: (d or {}).get(k), key.split("."), data) for key in sys.argv[1:]], sort_keys=True))' "$@"
}
up_to_date() { [ -f "$venv/.setup-$1" ] && [ "$(cat "$venv/.setup-$1")" = "$2" ]; }
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || grep -v "^WARNING: Location '.*' is ignored" "$log" >&2 || true
  rm -f "$log"
  return "$status"
}
pip_install() { quietly "$venv/bin/python" -m pip install --progress-bar off "$@"; }

[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"

# Tools, test and type-check dependencies, the build requirements (the plug-in builds without
# isolation, against these, so that build/wheel stays valid between runs) and the stand-ins.
tools=$( (inputs_hash scripts/setup.sh platforms/corvex/pyproject.toml platforms/kovrac/pyproject.toml
         pyproject_sections build-system) | sha256sum | cut -d' ' -f1)
if ! up_to_date tools "$tools"; then
  echo "setup: installing the development tools and the engine and client stand-ins into $venv"
  pip_install --upgrade pip
  mapfile -t build_requires < <("$venv/bin/python" -c 'import tomllib; print("\n".join(tomllib.load(open("pyproject.toml", "rb"))["build-system"]["requires"]))')
  pip_install cmake ninja pytest trustme mypy "${build_requires[@]}"
  pip_install -e platforms/corvex -e platforms/kovrac
  echo "$tools" >"$venv/.setup-tools"
  rm -f "$venv/.setup-plugin"
fi

# The plug-in: rebuilt (incrementally, in build/wheel) and reinstalled when its sources changed.
# CMAKE_ARGS (read by the build backend) counts too: a build with other options is another build.
plugin=$( (inputs_hash src python CMakeLists.txt; pyproject_sections build-system project tool.scikit-build
          echo "${CMAKE_ARGS:-}") | sha256sum | cut -d' ' -f1)
if ! up_to_date plugin "$plugin" || ! compgen -G "$venv/lib/python3*/site-packages/corvex_mod_mirexa_data" >/dev/null; then
  echo "setup: building the plug-in into $venv (several minutes the first time, incremental afterwards)"
  pip_install --no-build-isolation . -Cbuild-dir="$wheel_build"
  echo "$plugin" >"$venv/.setup-plugin"
fi
echo "set up: $("$venv/bin/python" --version), plug-in installed in $venv"
