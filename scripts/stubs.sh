#!/usr/bin/env bash
# Refreshes the type stubs of the compiled modules (python/corvex_mod_mirexa_data/**/*.pyi) from
# the plug-in as built by scripts/setup.sh; commit the result. Arguments go to make_stubs.py
# (--check compares instead of writing, --out DIR writes elsewhere).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
.venv/bin/python scripts/make_stubs.py "$@"
