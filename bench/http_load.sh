#!/usr/bin/env bash
# Load test of kovra-gpu's API during a run: CLIENTS (64) clients poll /api/state and
# /api/live for LOAD_SECONDS (30) on 127.0.0.1. Starts its own kovra-gpu on a free port with a
# temporary home and data directory, and ends it. Checks afterwards that no request failed,
# no journal record was lost or skipped, the app kept its thread count and exited with 0.
# Usage: bench/http_load.sh   (after `make build`)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=${KOVRA_GPU:-$root/build/kovra-gpu}
clients=${CLIENTS:-64}
seconds=${LOAD_SECONDS:-30}
marker=$(sed -n 's/.*kRequestMarker = "\(.*\)";/\1/p' "$root/common/request_marker.h")
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

g++ -std=c++20 -O2 -pthread "$root/bench/http_load.cpp" -o "$work/http_load"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/home"
HOME="$work/home" TMPDIR="$work/home" "$exe" --no-browser --port "$port" --data "$work/data" >"$work/app.log" 2>&1 &
pid=$!
url="http://127.0.0.1:$port"
for _ in $(seq 100); do curl -sf "$url/api/live" >/dev/null && break; sleep 0.2; done
post() { curl -sf -X POST -H "X-Kovra-GPU: $marker" --data "$2" "$url$1"; echo; }
threads() { awk '/^Threads:/{print $2}' "/proc/$pid/status"; }

post /api/start "preset=lista&tests=c_stress"
sleep 1
before=$(threads)
status=0
"$work/http_load" "$port" "$clients" "$seconds" || status=$?
# Connection threads end with their connections; give the last ones a moment.
sleep 1
after=$(threads)
post /api/stop ""
for _ in $(seq 100); do curl -sf "$url/api/state?since=999999999" | grep -q '"status":"done"' && break; sleep 0.2; done
state=$(curl -sf "$url/api/state")
id=$(grep -o '"id":"[^"]*"' <<<"$state" | head -1 | cut -d'"' -f4)
total=$(sed -n 's/.*"total":\([0-9]*\).*/\1/p' <<<"${state%%\"events\"*}")
lines=$(wc -l <"$work/data/runs/$id.jsonl")
post /api/quit ""
code=0
wait "$pid" || code=$?
pid=""
echo "threads before load $before, after $after; journal lines $lines, state total $total; exit code $code"
[ "$status" -eq 0 ] && [ "$before" -eq "$after" ] && [ "$lines" -eq "$total" ] && [ "$code" -eq 0 ]
