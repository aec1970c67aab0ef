#!/usr/bin/env bash
# Start-up: `tarnwick version` with its store and configuration present (every
# run but the first), against a dynamically linked C program that prints one
# line (bench/print_line.c), the same program statically linked, and `git
# --version` for information, in one hyperfine run. Also counts the page faults
# and system calls of one run of each.
# Usage: bench/startup.sh <tarnwick binary>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-build/tarnwick}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
"$bin" version >/dev/null 2>&1  # first run: data directory, store and config.yaml
cc -O2 -o "$work/print_line" "$here/print_line.c"
cc -O2 -static -o "$work/print_line_static" "$here/print_line.c"

hyperfine -N --warmup 100 --runs "${RUNS:-2000}" --export-json "$work/startup.json" \
  -n tarnwick "$bin version" -n c "$work/print_line" -n c_static "$work/print_line_static" \
  -n git "git --version" >&2
# Minor page faults and peak memory of one run; system calls of one run.
faults() { /usr/bin/time -f "%R %M" "$@" 2>&1 >/dev/null | tail -n1; }
calls() { strace -f -c -o "$work/calls" "$@" >/dev/null 2>&1; awk '$NF == "total" { print $(NF-2) }' "$work/calls"; }
python3 - "$work/startup.json" "$(faults "$bin" version)" "$(faults "$work/print_line")" \
  "$(faults "$work/print_line_static")" "$(calls "$bin" version)" "$(calls "$work/print_line")" \
  "$(calls "$work/print_line_static")" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
t, c, s, g = (r[n]["median"] for n in ("tarnwick", "c", "c_static", "git"))
(t_faults, t_peak), (c_faults, c_peak), (s_faults, _) = (map(int, a.split())
                                                         for a in sys.argv[2:5])
t_calls, c_calls, s_calls = (int(a) for a in sys.argv[5:8])
print(f"medians: tarnwick version {t * 1e3:.3f} ms, C program {c * 1e3:.3f} ms "
      f"({t / c:.2f}x), statically linked {s * 1e3:.3f} ms ({t / s:.2f}x), "
      f"git --version {g * 1e3:.3f} ms ({t / g:.2f}x git)", file=sys.stderr)
print(f"page faults: tarnwick {t_faults}, C program {c_faults}, static {s_faults}; "
      f"system calls: tarnwick {t_calls}, C program {c_calls}, static {s_calls}",
      file=sys.stderr)
print(json.dumps({"bench": "startup", "figure": "tarnwick version", "ms": t * 1e3,
                  "peer": "C program printing one line", "peer_ms": c * 1e3, "ratio": t / c,
                  "also": f"statically linked: {s * 1e3:.3f} ms, {t / s:.2f}×",
                  "peak_kib": t_peak, "peer_peak_kib": c_peak,
                  "page_faults": t_faults, "peer_page_faults": c_faults,
                  "static_peer_page_faults": s_faults,
                  "system_calls": t_calls, "peer_system_calls": c_calls,
                  "static_peer_system_calls": s_calls,
                  "static_peer_ms": s * 1e3, "static_ratio": t / s, "git_ms": g * 1e3}))
PY
