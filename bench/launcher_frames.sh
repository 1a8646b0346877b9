#!/usr/bin/env bash
# Start-up time to the first presented frame, and frames drawn while idle, for the
# launcher under Xvfb with no servers (the update fails at once and the window settles).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/bench
mkdir -p "$out"
cc -O2 -shared -fPIC -o "$out/frame_counter.so" bench/frame_counter.c -ldl
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
runs=${KESTRUNE_BENCH_RUNS:-5}
first_frames=()
idle_counts=()
for i in $(seq 1 "$runs"); do
  log="$tmp/frames-$i.log"
  # 1 s to settle (the update fails against the closed port), then 5 s of idle, then
  # the screenshot closes the window.
  HOME="$tmp/home-$i" XDG_DATA_HOME="$tmp/home-$i/data" \
  KESTRUNE_UPDATE_URL=http://127.0.0.1:9 KESTRUNE_LOBBY_URL=http://127.0.0.1:9 \
  KESTRUNE_FRAME_LOG="$log" LD_PRELOAD="$PWD/$out/frame_counter.so" \
    xvfb-run -a -s "-screen 0 1280x800x24" build/bin/kestrune-launcher --shot 6.5 "$tmp/shot-$i.png" >/dev/null 2>&1
  first=$(head -n 1 "$log")
  idle=$(awk '$1 >= 1.5 && $1 < 6.5 { n++ } END { print n + 0 }' "$log")
  first_frames+=("$first")
  idle_counts+=("$idle")
done
printf 'launcher start to first presented frame (s), %d runs: %s\n' "$runs" "${first_frames[*]}"
printf 'median: %s s\n' "$(printf '%s\n' "${first_frames[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
printf 'frames drawn in 5 s of idle after the update settled, per run: %s (target 0)\n' "${idle_counts[*]}"
