#!/usr/bin/env bash
# Runs the Python suite on Python 3.13 as well (the engine runs strategies on it), in a second
# environment .venv313 with its own wheel build tree (build/wheel313, kept between runs), built
# with the GIL checks of pybind11 on.
# Where this machine has no Python 3.13 it says so and succeeds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

find_python313() {
  local candidate
  # A pyenv shim named python3.13 may exist without the version being active: try each one.
  for candidate in "${PYTHON313:-}" "$(command -v python3.13 || true)" \
      "$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")"/versions/3.13*/bin/python3.13; do
    [ -n "$candidate" ] && [ -x "$candidate" ] || continue
    if "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

if ! python313=$(find_python313); then
  echo "note: no Python 3.13 on this machine (python3.13 or pyenv); the suite was not run on 3.13"
  exit 0
fi
echo "Python 3.13: $python313"
# This build also has pybind11 check the GIL on every reference change, so that a region that
# released the GIL and still touches a Python object fails the suite here.
PYTHON="$python313" VENV=.venv313 WHEEL_BUILD_DIR=build/wheel313 CMAKE_ARGS="-DMIREXA_ASSERT_GIL=ON" \
  bash scripts/setup.sh
.venv313/bin/python -m pytest -q platforms/corvex/tests platforms/kovrac/tests tests "$@"
