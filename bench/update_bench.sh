#!/usr/bin/env bash
# Update benchmark: fresh install, up-to-date check and peak memory on loopback.
# scripts/bench builds first; this only runs the programs from build/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
bench_dir="${KESTRUNE_BUILD_DIR:-build}/bench"
echo "nproc: $(nproc)"
"$bench_dir/update_bench"
