#!/usr/bin/env bash
# Builds the extension modules and the C++ tests into a build tree that is importable in
# place: afterwards `PYTHONPATH=<build-dir>/python pytest` runs against it without installing.
# Usage: scripts/build-dev.sh [build-dir] [cmake --build arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/dev}
shift || true
python=${PYTHON:-python3}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIREXA_PYTHON=ON -DBUILD_TESTING=ON \
    -DPython_EXECUTABLE="$(command -v "$python")" -Dpybind11_DIR="$("$python" -m pybind11 --cmakedir)"
fi
cmake --build "$build" "$@"
