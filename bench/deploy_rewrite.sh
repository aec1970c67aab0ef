#!/usr/bin/env bash
# Rewriting the image tag of a deploy file, against the floor of what that job
# costs with libyaml: parsing and re-emitting the same file through libyaml's
# event API (bench/yaml_floor.c), measured in the same hyperfine run. Also
# reports the peak memory of each.
#
# The file is bench/gen_deploy.py's SHAPE (default services) of SIZE bytes
# (default 1 MiB); bench/deploy_deep.sh and bench/deploy_wide.sh run this with
# other shapes. With SCALE set, the peak memory is measured once more on a file
# of SCALE times the size, to show how it grows.
#
# usage: [SHAPE=...] [SIZE=...] [SCALE=...] bench/deploy_rewrite.sh [TARNWICK_BINARY | BUILD_DIR]
#        (default: build)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
arg=${1:-$here/../build}
[ -f "$arg" ] && arg=$(dirname "$arg")  # the program: its build directory
build=$(cd "$arg" && pwd)
rewrite="$build/tarnwick-deploy-rewrite"
[ -x "$rewrite" ] || { echo "build $rewrite first" >&2; exit 1; }
shape=${SHAPE:-services}
size=${SIZE:-$((1 << 20))}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/yaml_floor" "$here/yaml_floor.c" $(pkg-config --cflags --libs yaml-0.1)
python3 "$here/gen_deploy.py" "$size" "$shape" > "$work/original.yaml"
mkdir -p "$work/proj/.velmora/api"
target="$work/proj/.velmora/api/deploy.yaml"
echo "deploy file ($shape): $(wc -c < "$work/original.yaml") bytes, $(wc -l < "$work/original.yaml") lines"

cd "$work/proj"
export PWD="$work/proj"
hyperfine --warmup 3 --runs "${RUNS:-30}" -N \
  --prepare "cp $work/original.yaml $target" \
  --export-json "$work/result.json" \
  -n tarnwick "$rewrite v1.4.3 api" \
  -n libyaml-floor "$work/yaml_floor $work/original.yaml $work/floor-out.yaml"

python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
t, f = r["tarnwick"], r["libyaml-floor"]
print(f"ratio tarnwick / floor, wall time: mean {t['mean'] / f['mean']:.2f},"
      f" median {t['median'] / f['median']:.2f}")
# The wall time includes waiting for fsync, which a busy disk stretches; the CPU
# time (user + system) is steadier on a shared machine.
cpu = lambda r: r["user"] + r["system"]
print(f"ratio tarnwick / floor, CPU time (user + system): {cpu(t) / cpu(f):.2f}")
PY

peak() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1; }
cp "$work/original.yaml" "$target"
peak_tarnwick=$(peak "$rewrite" v1.4.3 api)
grep -q "v1.4.3" "$target" || { echo "the rewrite failed" >&2; exit 1; }
peak_floor=$(peak "$work/yaml_floor" "$work/original.yaml" "$work/floor-out.yaml")
echo "peak RSS tarnwick: $peak_tarnwick KiB"
echo "peak RSS floor:    $peak_floor KiB"
if [ -n "${SCALE:-}" ]; then
  python3 "$here/gen_deploy.py" $((size * SCALE)) "$shape" > "$target"
  echo "peak RSS tarnwick, $SCALE times the size: $(peak "$rewrite" v1.4.3 api) KiB"
fi

case $shape in
  services) name=deploy_rewrite figure="deploy-file rewrite (1 MiB)" goal_peak=null ;;
  deep) name=deploy_deep figure="deploy-file rewrite ($((size / 1024)) KiB, 10,000 levels deep)"
        goal_peak=$((64 * 1024)) ;;
  wide) name=deploy_wide figure="deploy-file rewrite ($((size / 1024)) KiB of short entries)"
        goal_peak=null ;;
esac
python3 - "$work/result.json" "$peak_tarnwick" "$peak_floor" "$name" "$figure" "$goal_peak" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
t, f = r["tarnwick"]["median"], r["libyaml-floor"]["median"]
print(json.dumps({"bench": sys.argv[4], "figure": sys.argv[5],
                  "ms": t * 1e3, "peer": "libyaml parse + emit", "peer_ms": f * 1e3,
                  "ratio": t / f, "peak_kib": int(sys.argv[2]), "peer_peak_kib": int(sys.argv[3]),
                  "goal_peak_kib": json.loads(sys.argv[6])}))
PY
