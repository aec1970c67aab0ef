#!/usr/bin/env bash
# The deploy-file rewrite's own cost inside `tarnwick tag bump --patch --hd api`:
# the time of that run less the time of the same run without --hd, in a real git
# repository, against the verified floor (bench/yaml_floor.c --verify): libyaml
# parsing the same file, emitting it, flushing it to disk and parsing the
# written text again, which is the least a rewrite that checks what it wrote
# can do; all three in one hyperfine run. The file is
# bench/gen_deploy.py's services shape of about SIZE bytes (default 4 MiB less
# 1 KiB: the generator overshoots by up to one entry, and 4 MiB is the most the
# rewrite reads). Before every run the new tag is deleted and the deploy file
# restored. Also reports the CPU time (user + system) of each, whose difference
# is steadier on a shared machine, and the peak memory of the --hd run, whose
# goal is at most 4 times the file's size.
#
# usage: [SIZE=...] [RUNS=...] bench/deploy_hd.sh [TARNWICK_BINARY | BUILD_DIR]
#        (default: build)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
arg=${1:-$here/../build}
[ -d "$arg" ] && arg="$arg/tarnwick"
bin=$(realpath "$arg")
[ -x "$bin" ] || { echo "build $bin first" >&2; exit 1; }
size=${SIZE:-$(((4 << 20) - 1024))}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
"$bin" version >/dev/null 2>&1  # first run: data directory and config.yaml
cc -O2 -o "$work/yaml_floor" "$here/yaml_floor.c" $(pkg-config --cflags --libs yaml-0.1)
python3 "$here/gen_deploy.py" "$size" services > "$work/original.yaml"
echo "deploy file (services): $(wc -c < "$work/original.yaml") bytes," \
  "$(wc -l < "$work/original.yaml") lines" >&2

repo="$work/repo"
git init -q -b main "$repo"
cd "$repo"
export PWD="$repo"
git config user.name "Bench Mark"
git config user.email bench@example.com
git commit -q --allow-empty -m first
git tag v1.4.2
mkdir -p .velmora/api
target="$repo/.velmora/api/deploy.yaml"
created="$repo/.git/refs/tags/v1.4.3"
restore="rm -f $created && cp $work/original.yaml $target"

# The --hd run must rewrite the file, and the plain one must leave it alone.
eval "$restore"
"$bin" tag bump --patch --hd api 2>/dev/null
test -f "$created"
grep -q "tag: 'v1.4.3'" "$target" || { echo "the rewrite failed" >&2; exit 1; }
eval "$restore"
"$bin" tag bump --patch 2>/dev/null
cmp -s "$work/original.yaml" "$target"

hyperfine -N --warmup 3 --runs "${RUNS:-30}" --prepare "bash -c '$restore'" \
  --export-json "$work/result.json" \
  -n hd "$bin tag bump --patch --hd api" \
  -n plain "$bin tag bump --patch" \
  -n libyaml-floor "$work/yaml_floor --verify $work/original.yaml $work/floor-out.yaml" >&2

eval "$restore"
peak=$(/usr/bin/time -f "%M" "$bin" tag bump --patch --hd api 2>&1 >/dev/null | tail -1)
eval "$restore"
peak_plain=$(/usr/bin/time -f "%M" "$bin" tag bump --patch 2>&1 >/dev/null | tail -1)
peak_floor=$(/usr/bin/time -f "%M" "$work/yaml_floor" --verify "$work/original.yaml" \
  "$work/floor-out.yaml" 2>&1 >/dev/null | tail -1)

python3 - "$work/result.json" "$peak" "$peak_plain" "$peak_floor" \
  "$(wc -c < "$work/original.yaml")" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
hd, plain, floor = r["hd"], r["plain"], r["libyaml-floor"]
peak, peak_plain, peak_floor, size = (int(a) for a in sys.argv[2:6])
cpu = lambda x: x["user"] + x["system"]
wall = hd["median"] - plain["median"]
cpu_own = cpu(hd) - cpu(plain)
print(f"--hd {hd['median'] * 1e3:.1f} ms, plain {plain['median'] * 1e3:.1f} ms, "
      f"floor {floor['median'] * 1e3:.1f} ms (medians)", file=sys.stderr)
print(f"rewrite's own cost / floor, wall time (medians): {wall / floor['median']:.2f}",
      file=sys.stderr)
print(f"rewrite's own cost / floor, CPU time (user + system, means): "
      f"{cpu_own * 1e3:.1f} / {cpu(floor) * 1e3:.1f} ms = {cpu_own / cpu(floor):.2f}",
      file=sys.stderr)
print(f"peak RSS --hd {peak} KiB ({peak * 1024 / size:.2f} times the file), "
      f"plain {peak_plain} KiB, floor {peak_floor} KiB", file=sys.stderr)
print(json.dumps({"bench": "deploy_hd",
                  "figure": "tag bump --hd less tag bump (4 MiB deploy file)",
                  "ms": wall * 1e3, "peer": "libyaml parse + emit + fsync + parse again",
                  "peer_ms": floor["median"] * 1e3, "ratio": wall / floor["median"],
                  "cpu_ratio": cpu_own / cpu(floor), "peak_kib": peak,
                  "peer_peak_kib": peak_floor, "goal_peak_kib": 4 * 4096}))
PY
