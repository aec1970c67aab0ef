#!/usr/bin/env bash
# `tarnwick tag bump --patch` against the same job done with git alone (latest by
# version sort, next patch number in shell, annotated tag), in one hyperfine run,
# in a repository of one of two shapes:
#   packed  100,000 lightweight tags, all in packed-refs (the default)
#   loose   1,000 lightweight tags, each a loose reference file, no packed-refs
# The created tag is removed before every run. Also prints peak memory: tarnwick's
# own (its VmHWM as it starts its last git, after every read of its own), that of
# tarnwick with the git it starts (what /usr/bin/time sees), and the pipeline's.
# Usage: bench/tag_bump.sh <tarnwick binary> [packed|loose]
set -euo pipefail
bin=$(realpath "${1:-build/tarnwick}")
shape=${2:-packed}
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
case "$shape" in
  packed)
    # v0.0.0 .. v9.99.99, in packed-refs.
    count=100000 next=v9.99.100 bench=tag_bump figure="100,000 packed tags"
    python3 - "$head" > .git/packed-refs <<'PY'
import sys
head = sys.argv[1]
print("# pack-refs with: peeled fully-peeled sorted ")
names = sorted(f"refs/tags/v{a}.{b}.{c}" for a in range(10) for b in range(100) for c in range(100))
sys.stdout.write("".join(f"{head} {n}\n" for n in names))
PY
    ;;
  loose)
    # v0.0.0 .. v9.9.9, one file each.
    count=1000 next=v9.9.10 bench=tag_bump_loose figure="1,000 loose tags"
    python3 - "$head" .git/refs/tags <<'PY'
import os, sys
head, tags = sys.argv[1], sys.argv[2]
for a in range(10):
    for b in range(10):
        for c in range(10):
            with open(os.path.join(tags, f"v{a}.{b}.{c}"), "w") as f:
                f.write(head + "\n")
PY
    ;;
  *) echo "unknown shape: $shape" >&2; exit 2 ;;
esac
test "$(git tag | wc -l)" -eq "$count"

cat > "$work/pipeline.sh" <<'SH'
latest=$(git tag --sort=-v:refname | head -n1)
IFS=. read -r major minor patch <<<"${latest#v}"
next="v$major.$minor.$((patch + 1))"
git tag -a -m "$next" "$next"
SH

# Both must make the same tag.
created="$repo/.git/refs/tags/$next"
"$bin" tag bump --patch 2>/dev/null
test -f "$created"
rm "$created"
bash "$work/pipeline.sh"
test -f "$created"
rm "$created"

hyperfine -N --warmup 5 --runs 50 --prepare "rm -f $created" \
  --export-json "$work/tag_bump.json" \
  "$bin tag bump --patch" "bash $work/pipeline.sh" >&2
rm -f "$created"  # the last timed run was the pipeline's
/usr/bin/time -v "$bin" tag bump --patch 2>"$work/time.txt" >/dev/null
tree_rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
rm -f "$created"
/usr/bin/time -v bash "$work/pipeline.sh" 2>"$work/time.txt" >/dev/null
peer_rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
rm -f "$created"
# A git that records the high-water mark of the process that starts it, then
# runs the real one.
mkdir "$work/wrap"
cat > "$work/wrap/git" <<SH
#!/bin/sh
awk '/^VmHWM/ {print \$2}' /proc/\$PPID/status >> "$work/own_peak"
exec $(command -v git) "\$@"
SH
chmod +x "$work/wrap/git"
PATH="$work/wrap:$PATH" "$bin" tag bump --patch 2>/dev/null
rm -f "$created"
own_rss=$(sort -n "$work/own_peak" | tail -n1)
python3 - "$work/tag_bump.json" "$own_rss" "$bench" "$figure" "$tree_rss" "$peer_rss" <<'PY'
import json, sys
t, g = (x["median"] for x in json.load(open(sys.argv[1]))["results"])
bench, figure = sys.argv[3], sys.argv[4]
summary = {"bench": bench, "figure": f"tarnwick tag bump --patch ({figure})", "ms": t * 1e3,
           "peer": "git pipeline (tag --sort, tag -a)", "peer_ms": g * 1e3, "ratio": t / g,
           "peak_kib": int(sys.argv[2]), "peak_with_git_kib": int(sys.argv[5]),
           "peer_peak_kib": int(sys.argv[6])}
if bench == "tag_bump":
    summary["goal_peak_kib"] = 8 * 1024
print(json.dumps(summary))
PY
