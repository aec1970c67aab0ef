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

# The load of a shared machine drifts during a run, and hyperfine times one
# command after the other: the runs are split into rounds, each timing all four
# in turn, and a ratio is the median of the rounds' ratios.
rounds=${ROUNDS:-10}
for round in $(seq "$rounds"); do
  hyperfine -N --warmup 20 --runs $(( ${RUNS:-2000} / rounds )) --export-json "$work/startup.$round.json" \
    -n tarnwick "$bin version" -n c "$work/print_line" -n c_static "$work/print_line_static" \
    -n git "git --version" >&2
done
# Minor page faults and peak memory of one run; system calls of one run.
faults() { /usr/bin/time -f "%R %M" "$@" 2>&1 >/dev/null | tail -n1; }
calls() { strace -f -c -o "$work/calls" "$@" >/dev/null 2>&1; awk '$NF == "total" { print $(NF-2) }' "$work/calls"; }
python3 - "$work" "$(faults "$bin" version)" "$(faults "$work/print_line")" \
  "$(faults "$work/print_line_static")" "$(calls "$bin" version)" "$(calls "$work/print_line")" \
  "$(calls "$work/print_line_static")" <<'PY'
import glob, json, statistics, sys
results = [json.load(open(f))["results"] for f in glob.glob(sys.argv[1] + "/startup.*.json")]
rounds = [{x["command"]: x["median"] for x in r} for r in results]
# Processor time (user + system, mean of a round): what a run costs, less moved
# by the other work on the machine than its wall time.
cpu = [{x["command"]: x["user"] + x["system"] for x in r} for r in results]
cpu_ratio = statistics.median(r["tarnwick"] / r["c"] for r in cpu)
cpu_static_ratio = statistics.median(r["tarnwick"] / r["c_static"] for r in cpu)
t, c, s, g = (statistics.median(r[n] for r in rounds) for n in ("tarnwick", "c", "c_static", "git"))
ratio = statistics.median(r["tarnwick"] / r["c"] for r in rounds)
static_ratio = statistics.median(r["tarnwick"] / r["c_static"] for r in rounds)
git_ratio = statistics.median(r["tarnwick"] / r["git"] for r in rounds)
(t_faults, t_peak), (c_faults, c_peak), (s_faults, _) = (map(int, a.split())
                                                         for a in sys.argv[2:5])
t_calls, c_calls, s_calls = (int(a) for a in sys.argv[5:8])
print(f"medians: tarnwick version {t * 1e3:.3f} ms, C program {c * 1e3:.3f} ms "
      f"({ratio:.2f}x), statically linked {s * 1e3:.3f} ms ({static_ratio:.2f}x), "
      f"git --version {g * 1e3:.3f} ms ({git_ratio:.2f}x git); ratios by round: "
      + " ".join(f"{r['tarnwick'] / r['c']:.2f}" for r in rounds), file=sys.stderr)
print(f"processor time (user + system): {cpu_ratio:.2f}x the C program, "
      f"{cpu_static_ratio:.2f}x statically linked", file=sys.stderr)
print(f"page faults: tarnwick {t_faults}, C program {c_faults}, static {s_faults}; "
      f"system calls: tarnwick {t_calls}, C program {c_calls}, static {s_calls}",
      file=sys.stderr)
print(json.dumps({"bench": "startup", "figure": "tarnwick version", "ms": t * 1e3,
                  "peer": "C program printing one line", "peer_ms": c * 1e3, "ratio": ratio,
                  "also": f"statically linked: {s * 1e3:.3f} ms, {static_ratio:.2f}×; "
                          f"processor time {cpu_ratio:.2f}× and {cpu_static_ratio:.2f}×",
                  "peak_kib": t_peak, "peer_peak_kib": c_peak,
                  "page_faults": t_faults, "peer_page_faults": c_faults,
                  "static_peer_page_faults": s_faults,
                  "system_calls": t_calls, "peer_system_calls": c_calls,
                  "static_peer_system_calls": s_calls,
                  "static_peer_ms": s * 1e3, "static_ratio": static_ratio, "cpu_ratio": cpu_ratio,
                  "cpu_static_ratio": cpu_static_ratio, "git_ms": g * 1e3}))
PY
