#!/usr/bin/env bash
# Sets up the machine (scripts/setup.sh), starts a local redis-server on a free port, and runs
# the demo against it (examples/e2e_demo.py): a sample bundle, a backtest, paper trading of the
# same strategy on a replay of the bundle's last day, and both runs' decisions side by side. The
# server stops afterwards; the bundle and the charts stay in the folder the demo prints.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

port=$(.venv/bin/python -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
workdir=$(mktemp -d)
redis-server --port "$port" --bind 127.0.0.1 --save "" --appendonly no --dir "$workdir" >"$workdir/redis.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$workdir"' EXIT
for _ in $(seq 100); do
  redis-cli -p "$port" ping >/dev/null 2>&1 && break
  sleep 0.1
done

outdir=$(mktemp -d -t corvex-demo-XXXXXX)
REDIS_URL="redis://127.0.0.1:$port/0" .venv/bin/python examples/e2e_demo.py "$outdir"
