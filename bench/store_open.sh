#!/usr/bin/env bash
# Store open + close against bare SQLite open + schema read + close, in one
# Google Benchmark run (bench/store_open.cc); peak memory of a whole run that
# opens and closes the store (`tarnwick --help`).
# Usage: bench/store_open.sh <tarnwick binary>
set -euo pipefail
bin=$(realpath "${1:-build/tarnwick}")
bench="$(dirname "$bin")/tarnwick-store-bench"
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
"$bin" version >/dev/null 2>&1

TMPDIR="$work" "$bench" --benchmark_repetitions=10 --benchmark_min_time=0.2 \
  --benchmark_report_aggregates_only=true --benchmark_out="$work/store.json" \
  --benchmark_out_format=json >&2
peak=$(/usr/bin/time -f %M "$bin" --help 2>&1 >/dev/null | tail -n1)
python3 - "$work/store.json" "$peak" <<'PY'
import json, sys
med = {b["run_name"]: b["real_time"] / 1e6 for b in json.load(open(sys.argv[1]))["benchmarks"]
       if b.get("aggregate_name") == "median" and b["time_unit"] == "ns"}
t, f = med["StoreOpenClose"], med["SqliteOpenClose"]
print(json.dumps({"bench": "store_open", "figure": "store open + close", "ms": t,
                  "peer": "SQLite open + schema read + close", "peer_ms": f, "ratio": t / f,
                  "peak_kib": int(sys.argv[2])}))
PY
