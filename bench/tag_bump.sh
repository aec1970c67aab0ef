#!/usr/bin/env bash
# `tarnwick tag bump --patch` in a repository with 100,000 packed tags, against
# the same job done with git alone (latest by version sort, next patch number in
# shell, annotated tag), in one hyperfine run. The created tag is removed before
# every run. Also prints tarnwick's peak memory.
# Usage: bench/tag_bump.sh <tarnwick binary>
set -euo pipefail
bin=$(realpath "${1:-build/tarnwick}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
"$bin" version >/dev/null 2>&1  # first run: data directory and config.yaml

repo="$work/repo"
git init -q -b main "$repo"
cd "$repo"
git config user.name "Bench Mark"
git config user.email bench@example.com
git commit -q --allow-empty -m first
head=$(git rev-parse HEAD)
# v0.0.0 .. v9.99.99: 100,000 lightweight tags, all in packed-refs.
python3 - "$head" > .git/packed-refs <<'PY'
import sys
head = sys.argv[1]
print("# pack-refs with: peeled fully-peeled sorted ")
names = sorted(f"refs/tags/v{a}.{b}.{c}" for a in range(10) for b in range(100) for c in range(100))
sys.stdout.write("".join(f"{head} {n}\n" for n in names))
PY
test "$(git tag | wc -l)" -eq 100000

cat > "$work/pipeline.sh" <<'SH'
latest=$(git tag --sort=-v:refname | head -n1)
IFS=. read -r major minor patch <<<"${latest#v}"
next="v$major.$minor.$((patch + 1))"
git tag -a -m "$next" "$next"
SH

# Both must make the same tag.
"$bin" tag bump --patch 2>/dev/null
test -f .git/refs/tags/v9.99.100
rm .git/refs/tags/v9.99.100
bash "$work/pipeline.sh"
test -f .git/refs/tags/v9.99.100
rm .git/refs/tags/v9.99.100

hyperfine -N --warmup 5 --runs 50 --prepare "rm -f $repo/.git/refs/tags/v9.99.100" \
  --export-json "$work/tag_bump.json" \
  "$bin tag bump --patch" "bash $work/pipeline.sh" >&2
/usr/bin/time -v "$bin" tag bump --patch 2>"$work/time.txt" >/dev/null
rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
python3 - "$work/tag_bump.json" "$rss" <<'PY'
import json, sys
t, g = (x["median"] for x in json.load(open(sys.argv[1]))["results"])
print(json.dumps({"bench": "tag_bump", "figure": "tarnwick tag bump --patch", "ms": t * 1e3,
                  "peer": "git pipeline (tag --sort, tag -a)", "peer_ms": g * 1e3, "ratio": t / g,
                  "peak_kib": int(sys.argv[2])}))
PY
