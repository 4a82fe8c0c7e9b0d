#!/usr/bin/env bash
# Sets up the machine (scripts/setup.sh) and runs every test: the C++ core under CTest, then
# the Python suite (which starts its own redis-server on a free loopback port), on the default
# Python and again on Python 3.13 where the machine has it (scripts/test-py313.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
export PATH="$root/.venv/bin:$PATH"

cmake -S . -B build/core-tests -G Ninja -DMIREXA_PYTHON=OFF -DBUILD_TESTING=ON >/dev/null
cmake --build build/core-tests -j2
ctest --test-dir build/core-tests --output-on-failure

# The committed type stubs match the modules just built, and the examples type-check against them.
python scripts/make_stubs.py --check
python -m mypy

python -m pytest -q platforms/corvex/tests platforms/kovrac/tests tests "$@"
bash scripts/test-py313.sh "$@"
