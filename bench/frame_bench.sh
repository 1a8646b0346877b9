#!/usr/bin/env bash
# Frames the launcher draws in each idle state and while downloading, and its start-up to
# the first frame against a bare SDL2 + ImGui window, under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${KESTRUNE_BUILD_DIR:-build}"
out="${KESTRUNE_BENCH_RESULTS:-$build_dir/bench/results}"
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build_dir/bench/frame_bench" "${KESTRUNE_BENCH_RUNS:-5}" "$out/2-frames.md"
