#!/usr/bin/env bash
# The deploy-file rewrite of a 1 MiB file of short entries and items at one
# level (bench/gen_deploy.py wide), against libyaml's parse + emit, with the
# peak memory at three times the size as well. See bench/deploy_rewrite.sh.
# usage: bench/deploy_wide.sh [TARNWICK_BINARY | BUILD_DIR]
SHAPE=wide SIZE=$((1 << 20)) SCALE=3 exec "$(dirname "$0")/deploy_rewrite.sh" "$@"
