#!/usr/bin/env bash
# Peak resident memory of the launcher over a --shot run under Xvfb: with no servers at 1×
# and at 2×, and with a release whose notes are in six scripts (Chinese and Japanese come
# from a system font merged behind the embedded face).
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
lobby_pid=""
cleanup() {
  [ -n "$lobby_pid" ] && kill "$lobby_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
runs=${KESTRUNE_BENCH_RUNS:-5}

# The largest resident set of the command's process, in MiB.
peak_rss() {
  xvfb-run -a -s "-screen 0 2560x1440x24" python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("%.1f" % (resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024))' "$@"
}

measure() {  # NAME UPDATE_URL [SCALE]
  local name=$1 url=$2 scale=${3:-1} figures=()
  for i in $(seq 1 "$runs"); do
    figures+=("$(HOME="$tmp/home-$name-$i" XDG_DATA_HOME="$tmp/home-$name-$i/data" KESTRUNE_SCALE="$scale" \
      KESTRUNE_UPDATE_URL="$url" KESTRUNE_LOBBY_URL=http://127.0.0.1:9 \
      peak_rss build/bin/kestrune-launcher --shot 2 "$tmp/shot.png")")
  done
  printf 'peak RSS (MiB), %s, %d runs: %s\n' "$name" "$runs" "${figures[*]}"
  if [ -n "${KESTRUNE_BENCH_RESULTS:-}" ]; then
    local sorted min median
    sorted=$(printf '%s\n' "${figures[@]}" | sort -n)
    min=$(head -n 1 <<<"$sorted")
    median=$(awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}' <<<"$sorted")
    local table="$KESTRUNE_BENCH_RESULTS/4-memory.md"
    if [ ! -e "$table" ]; then
      printf '### Launcher memory over a --shot run (%d runs, load %s)\n\n' "$runs" "$(cut -d' ' -f1-3 /proc/loadavg)" >"$table"
      printf '| Measure | Target | min | median | per run |\n|---|---|---|---|---|\n' >>"$table"
    fi
    printf '| peak resident memory (MiB), %s |  | %s | %s | %s |\n' "$name" "$min" "$median" \
      "$(IFS=,; echo "${figures[*]}" | sed 's/,/, /g')" >>"$table"
  fi
}

measure "no servers, 1x" http://127.0.0.1:9 1
measure "no servers, 2x" http://127.0.0.1:9 2

mkdir -p "$tmp/game" "$tmp/releases"
cp build/bin/kestrune-demo-game "$tmp/game/"
build/bin/kestrune-publish --game-dir "$tmp/game" --game kestrune-demo-game \
  --launcher build/bin/kestrune-launcher --version 0.1.0-bench \
  --note "Nowa mapa: Żuławy — příliš žluťoučký kůň úpěl ďábelské ódy" \
  --note "Новая карта; Ξεσκεπάζω την ψυχοφθόρα βδελυγμία" \
  --note "新地图：盐沼之湾，潮汐与沙洲" \
  --note "新しいマップ「塩の湾」を追加しました" \
  --platform linux --out "$tmp/releases" >/dev/null
build/bin/kestrune-devlobby --listen 127.0.0.1:0 --releases "$tmp/releases" --port-file "$tmp/port" 2>/dev/null &
lobby_pid=$!
for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.1; done
measure "notes in six scripts, 1x" "http://127.0.0.1:$(cat "$tmp/port")/releases" 1
