#!/usr/bin/env bash
# bench/tag_bump.sh in a repository of 1,000 loose tags and no packed-refs.
# Usage: bench/tag_bump_loose.sh <tarnwick binary>
exec "$(dirname "$0")/tag_bump.sh" "${1:-build/tarnwick}" loose
