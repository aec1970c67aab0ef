#!/usr/bin/env bash
# The deploy-file rewrite of a 40 KiB file of block sequences nested as deep as
# the reader allows (bench/gen_deploy.py deep), against libyaml's parse + emit;
# its peak memory has a goal of its own, and is measured at ten times the size
# as well. See bench/deploy_rewrite.sh.
# usage: bench/deploy_deep.sh [TARNWICK_BINARY | BUILD_DIR]
SHAPE=deep SIZE=$((40 * 1024)) SCALE=10 exec "$(dirname "$0")/deploy_rewrite.sh" "$@"
