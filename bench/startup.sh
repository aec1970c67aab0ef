#!/usr/bin/env bash
# Start-up: `tarnwick version` with its configuration present, against
# `git --version`, in one hyperfine run. Usage: bench/startup.sh <tarnwick binary>
set -euo pipefail
bin=$(realpath "${1:-build/tarnwick}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
"$bin" version >/dev/null 2>&1  # first run: data directory and config.yaml

hyperfine -N --warmup 50 --runs 1000 --export-json "$work/startup.json" \
  "$bin version" "git --version" >&2
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n1; }
python3 - "$work/startup.json" "$(peak "$bin" version)" "$(peak git --version)" <<'PY'
import json, sys
r = {x["command"].split()[0].rsplit("/", 1)[-1]: x for x in json.load(open(sys.argv[1]))["results"]}
t, g = r["tarnwick"]["median"], r["git"]["median"]
print(json.dumps({"bench": "startup", "figure": "tarnwick version", "ms": t * 1e3,
                  "peer": "git --version", "peer_ms": g * 1e3, "ratio": t / g,
                  "peak_kib": int(sys.argv[2]), "peer_peak_kib": int(sys.argv[3])}))
PY
