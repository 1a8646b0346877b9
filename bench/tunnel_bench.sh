#!/usr/bin/env bash
# Tunnel benchmark on loopback: round trips and a paced sweep with loss (build/bench/).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${KESTRUNE_BUILD_DIR:-build}"
out="${KESTRUNE_BENCH_RESULTS:-$build_dir/bench/results}"
mkdir -p "$out"
"$build_dir/bench/tunnel_bench" "${KESTRUNE_BENCH_RUNS:-5}" "$out/3-tunnel.md"
