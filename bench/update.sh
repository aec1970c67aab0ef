#!/usr/bin/env bash
# `tarnwick update` against the shell pipeline that does the same work with the
# standard tools (curl for the release lookup, archive and checksum; sha256sum;
# tar), both served a 64 MiB program in a tar.gz by the local release service.
# Goal: update at most 1.0x the pipeline's time, peak memory at most the
# program's size + 32 MiB.
#   bench/update.sh [path/to/tarnwick]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
tarnwick="$(realpath "${1:-$root/build/tarnwick}")"
version=9.9.9
asset="tarnwick_${version}_linux_amd64.tar.gz"
size_mib=64

w="$(mktemp -d /tmp/tarnwick-bench-update-XXXXXX)"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$w"
}
trap cleanup EXIT
mkdir -p "$w/release" "$w/bin" "$w/home" "$w/tmp" "$w/pipe"

# A program with the compressibility of real ones: the start of the system's
# own executables, 64 MiB of them.
find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +200k -print0 | sort -z |
  xargs -0 cat 2>/dev/null | head -c $((size_mib << 20)) >"$w/program" || true
[ "$(stat -c %s "$w/program")" -eq $((size_mib << 20)) ] || { echo "not enough input" >&2; exit 1; }
mkdir "$w/stage" "$w/stage/tarnwick_${version}_linux_amd64"
cp "$w/program" "$w/stage/tarnwick_${version}_linux_amd64/tarnwick"
tar -C "$w/stage" -czf "$w/release/$asset" "tarnwick_${version}_linux_amd64"
(cd "$w/release" && sha256sum "$asset" >"$asset.sha256")
echo "program: $size_mib MiB, archive: $(($(stat -c %s "$w/release/$asset") >> 20)) MiB" >&2

# The release service; its first line names the variables that lead to it.
coproc SERVE { exec python3 -u "$root/tests/e2e/update_fixtures.py" serve "$w/release" "$version"; }
server=$SERVE_PID
read -r line <&"${SERVE[0]}"
proxy="${line#HTTPS_PROXY=}"; proxy="${proxy%% *}"
ca="${line##*SSL_CERT_FILE=}"
export HTTPS_PROXY="$proxy" SSL_CERT_FILE="$ca" HOME="$w/home" TMPDIR="$w/tmp"

cp "$tarnwick" "$w/bin/tarnwick"
"$w/bin/tarnwick" version >/dev/null 2>&1  # first-run set-up of the data directory

# The pipeline, as a script of its own.
cat >"$w/pipeline.sh" <<SCRIPT
set -e
get() { curl -sSfL --proxy "$proxy" --cacert "$ca" "\$@"; }
base="https://github.com/velmora/tarnwick/releases/download/v$version"
get -o /dev/null https://api.github.com/repos/velmora/tarnwick/releases/latest
get -o "$w/pipe/$asset" "\$base/$asset"
get -o "$w/pipe/$asset.sha256" "\$base/$asset.sha256"
cd "$w/pipe" && sha256sum --check --status "$asset.sha256"
tar -C "$w/pipe" -xzf "$w/pipe/$asset"
SCRIPT

hyperfine --warmup 2 --runs "${RUNS:-10}" --export-json "$w/update.json" \
  --prepare "cp '$tarnwick' '$w/bin/tarnwick'" -n "tarnwick update" "'$w/bin/tarnwick' update" \
  --prepare "rm -rf '$w/pipe'/*" -n "curl + sha256sum + tar" "bash '$w/pipeline.sh'" >&2
cmp -s "$w/bin/tarnwick" "$w/program" || { echo "the installed program is not the release's" >&2; exit 1; }

cp "$tarnwick" "$w/bin/tarnwick"
/usr/bin/time -v "$w/bin/tarnwick" update 2>"$w/time.txt" >/dev/null
rss_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$w/time.txt")

python3 - "$w/update.json" "$rss_kib" "$size_mib" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
t, p = r["tarnwick update"]["median"], r["curl + sha256sum + tar"]["median"]
size = int(sys.argv[3])
print(json.dumps({"bench": "update", "figure": f"tarnwick update ({size} MiB)", "ms": t * 1e3,
                  "peer": "curl + sha256sum + tar", "peer_ms": p * 1e3, "ratio": t / p,
                  "peak_kib": int(sys.argv[2]), "goal_peak_kib": (size + 32) << 10}))
PY
