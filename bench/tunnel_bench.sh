#!/usr/bin/env bash
# Runs the tunnel benchmark (built into build/bench/ by scripts/build) on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${KESTRUNE_BUILD_DIR:-build}"
echo "nproc: $(nproc)"
exec "$build_dir/bench/tunnel_bench"
