#!/usr/bin/env bash
# A write that fails part-way (a full volume) ends the patch with the system's
# own sentence, naming the file, and leaves no output and no staging folder,
# on Windows too. Under Wine a Windows program writes its files through its own
# Linux process, so a file-size limit set here stands in for a full volume, as
# it does for the Linux build (free space is ample, so the engine's free-space
# test passes and the failure comes from a write itself).
#   windows_full_disk_test.sh WINE APPLY_DRIVER.exe SYNTHETIC_GENERATOR.exe
# Needs WINEPREFIX in the environment.
set -euo pipefail
wine=$1
driver=$(realpath "$2")
generator=$(realpath "$3")
scratch=$(mktemp -d /tmp/dudedozezo-windows-full-disk-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export WINEDEBUG=-all

fail() { echo "FAILED: $*" >&2; exit 1; }

"$wine" "$generator" --out "$scratch/release" --cdi >/dev/null || fail "the synthetic release could not be written"
# Started without the limit: the Wine server outlives the patches below.
"$(dirname "$wine")/wineserver" -p 2>/dev/null || true

before=$(cd "$scratch/release" && find gdi cdi -type f -exec sha256sum {} + | sort)
mkdir "$scratch/parent"
patch_limited() {  # image, limit in bytes
  # Ignored, SIGXFSZ leaves the failed write to report EFBIG, which Wine hands on as a failed write.
  (trap '' XFSZ; ulimit -f $(($2 / 1024)); "$wine" "$driver" "$1" "$scratch/parent/out" "$scratch/release/package") \
    >"$scratch/out.txt" 2>"$scratch/err.txt"
}

cdi_image=$(find "$scratch/release/cdi" -name '*.cdi' | head -1)
# Limits that stop the GDI patch early, midway and late, and the CDI copy.
for case in "gdi 300000" "gdi 1500000" "gdi 5000000" "cdi 100000000"; do
  read -r format limit <<<"$case"
  image="$scratch/release/gdi/disc.gdi"
  [ "$format" = cdi ] && image=$cdi_image
  status=0
  patch_limited "$image" "$limit" || status=$?
  [ "$status" -eq 1 ] || fail "$case: the patch ended with status $status: $(cat "$scratch/err.txt")"
  sentence=$(tr -d '\r' <"$scratch/err.txt")
  # The system's sentence, naming the output the player chose, never the hidden staging folder.
  if ! [[ $sentence =~ ^Cannot\ write\ .*\\parent\\out(\\[^\\]+)?:\ .+\.$ ]] || [[ $sentence == *dudedozezo-patch* ]]; then
    fail "$case: not the system's sentence naming the output: $sentence"
  fi
  [ ! -e "$scratch/parent/out" ] || fail "$case: an output folder was left"
  [ -z "$(ls -A "$scratch/parent")" ] || fail "$case: left behind: $(ls -A "$scratch/parent")"
  echo "$case: $sentence"
done
after=$(cd "$scratch/release" && find gdi cdi -type f -exec sha256sum {} + | sort)
[ "$before" = "$after" ] || fail "a source file changed"
