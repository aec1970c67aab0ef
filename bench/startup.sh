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
python3 - "$work/startup.json" <<'PY'
import json, sys
r = {x["command"].split()[0].rsplit("/", 1)[-1]: x for x in json.load(open(sys.argv[1]))["results"]}
t, g = r["tarnwick"]["median"], r["git"]["median"]
print(f"startup\ttarnwick version {t*1e3:.2f} ms\tgit --version {g*1e3:.2f} ms\tratio {t/g:.2f}")
PY
