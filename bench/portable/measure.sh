#!/usr/bin/env bash
# The portable Linux download's size, and the time from its patcher's start to
# its window ready and recorded (the self-test without an image opens the
# instructions window, as a player's start does, then ends), against the
# plain build's patcher on the same display. One line per figure, as the other
# benchmarks print them.
#   measure.sh PLAIN_PATCHER TARBALL     (under a display)
set -euo pipefail
plain=$(realpath "$1")
tarball=$(realpath "$2")
scratch=$(mktemp -d /tmp/dudedozezo-portable-bench-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

SIZE_LIMIT_MIB=20
START_RATIO_LIMIT=1.5
ROUNDS=5

status=0
figure() {  # name value limit unit: holds when value <= limit
  local verdict=holds
  awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }' || { verdict=fails; status=1; }
  printf '%-58s %10.3f %-6s limit <= %.3f  %s\n' "$1" "$2" "$4" "$3" "$verdict"
}

tar -xzf "$tarball" -C "$scratch"
portable=$(find "$scratch" -path '*/bin/patcher_gui' -type f | head -n1)

# The best of a few starts, each to its window ready and recorded.
start_seconds() {  # program
  local best=1000 round start end seconds
  for round in $(seq "$ROUNDS"); do
    start=$(date +%s.%N)
    "$1" --self-test "$scratch/result-$round.json" >/dev/null
    end=$(date +%s.%N)
    seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')
    best=$(awk -v a="$best" -v b="$seconds" 'BEGIN { print (b < a) ? b : a }')
    grep -qFx -e '  "connection_instructions": true' -e '  "connection_instructions": true,' "$scratch/result-$round.json" ||
      { echo "the self-test of $1 did not show the instructions" >&2; exit 1; }
  done
  printf '%s\n' "$best"
}

size=$(stat -c %s "$tarball")
figure "portable download size (MiB)" "$(awk -v s="$size" 'BEGIN { print s / 1048576 }')" "$SIZE_LIMIT_MIB" MiB
plain_start=$(start_seconds "$plain")
portable_start=$(start_seconds "$portable")
printf '# start to a ready window, best of %d: plain build %.3f s, portable download %.3f s\n' \
  "$ROUNDS" "$plain_start" "$portable_start"
figure "portable start to a ready window / plain build's" \
  "$(awk -v p="$portable_start" -v q="$plain_start" 'BEGIN { print p / q }')" "$START_RATIO_LIMIT" ""
exit $status
