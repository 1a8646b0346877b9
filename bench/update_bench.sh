#!/usr/bin/env bash
# Install and up-to-date check benchmark against the dev lobby's release store; the real
# launcher runs under Xvfb. Its data lives under build/bench/work and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${KESTRUNE_BUILD_DIR:-build}"
out="${KESTRUNE_BENCH_RESULTS:-$build_dir/bench/results}"
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build_dir/bench/update_bench" --runs "${KESTRUNE_BENCH_RUNS:-5}" --results "$out/1-update.md" "$@"
