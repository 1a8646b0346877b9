#!/usr/bin/env bash
# Shaped text: the launcher's first frame and peak memory signed in with friends and notes
# in every script, and its frames and CPU while a name is typed; with
# KESTRUNE_BENCH_BASELINE naming another launcher program (one built from an older commit),
# the same figures for it and the ratios. Under Xvfb, against a stand-in lobby and release server on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${KESTRUNE_BUILD_DIR:-build}"
out="${KESTRUNE_BENCH_RESULTS:-$build_dir/bench/results}"
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/text_bench.py \
  --build "$build_dir" --runs "${KESTRUNE_BENCH_RUNS:-5}" --results "$out/5-text.md" \
  ${KESTRUNE_BENCH_BASELINE:+--baseline "$KESTRUNE_BENCH_BASELINE"}
