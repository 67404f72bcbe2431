#!/usr/bin/env bash
# "Patch complete" means the image is on the disk, on Windows too: traced
# through Wine's relay log, every file of the staged output folder and then
# the folder itself are flushed (FlushFileBuffers, the folder by a handle
# opened with backup semantics) before the folder is renamed into place, that
# rename never replaces anything (MoveFileExW without
# MOVEFILE_REPLACE_EXISTING), and the parent folder, which holds the renamed
# entry, is flushed after it. MOVEFILE_WRITE_THROUGH applies only to moves
# that copy, so nothing rests on it.
#   windows_durability_test.sh WINE APPLY_DRIVER.exe SYNTHETIC_GENERATOR.exe
# Needs WINEPREFIX in the environment.
set -euo pipefail
wine=$1
driver=$(realpath "$2")
generator=$(realpath "$3")
scratch=$(mktemp -d /tmp/dudedozezo-windows-durability-XXXXXX)
debug_key='HKCU\Software\Wine\Debug'
cleanup() {
  WINEDEBUG=-all "$wine" reg delete "$debug_key" /v RelayInclude /f >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

WINEDEBUG=-all "$wine" "$generator" --out "$scratch/release" --cdi >/dev/null || fail "the synthetic release could not be written"
# Only the calls that matter go into the log.
WINEDEBUG=-all "$wine" reg add "$debug_key" /v RelayInclude /d 'CreateFileW;FlushFileBuffers;MoveFileExW' /f >/dev/null \
  || fail "the relay trace could not be narrowed"

for image in "$scratch/release/gdi/disc.gdi" "$(find "$scratch/release/cdi" -name '*.cdi' | head -1)"; do
  format=${image##*.}
  out="$scratch/out-$format"
  WINEDEBUG=+relay "$wine" "$driver" "$image" "$out" "$scratch/release/package" >/dev/null 2>"$scratch/trace-$format.log" \
    || fail "$format: the patch failed: $(grep -v ':Call \|:Ret \|trace:' "$scratch/trace-$format.log" | tail -3)"
  # Prints "flushed LINE PATH" for every flush, by the path its handle was opened
  # with, and "renamed LINE FLAGS TO" for the rename into place; paths without
  # their extended-length prefix ("\\?\", its backslashes doubled in the log).
  awk '
    function plain(path) { return substr(path, 1, 7) == "\\\\\\\\?\\\\" ? substr(path, 8) : path }
    /:Call KERNEL32\.CreateFileW\(/ {
      split($0, quoted, "L\""); split(quoted[2], name, "\""); thread = substr($0, 1, 4); opening[thread] = plain(name[1])
    }
    /:Ret  KERNEL32\.CreateFileW\(\)/ {
      thread = substr($0, 1, 4); match($0, /retval=[0-9a-f]+/)
      handle[substr($0, RSTART + 7, RLENGTH - 7)] = opening[thread]
    }
    /:Call KERNEL32\.FlushFileBuffers\(/ {
      match($0, /FlushFileBuffers\([0-9a-f]+/); print "flushed", NR, handle[substr($0, RSTART + 17, RLENGTH - 17)]
    }
    /:Call KERNEL32\.MoveFileExW\(/ {
      split($0, quoted, "L\""); split(quoted[3], to, "\""); match($0, /,[0-9a-f]+\) ret=/)
      print "renamed", NR, substr($0, RSTART + 1, RLENGTH - 7), plain(to[1])
    }
  ' "$scratch/trace-$format.log" >"$scratch/calls-$format"

  # The log shows each backslash of a path doubled.
  export TARGET
  TARGET=$("$wine" winepath -w "$out" 2>/dev/null | tr -d '\r' | sed 's/\\/\\\\/g')
  read -r _ publish flags _ < <(awk '$1 == "renamed" && $4 == ENVIRON["TARGET"]' "$scratch/calls-$format" | head -1) \
    || fail "$format: no rename into $out: $(cat "$scratch/calls-$format")"
  [ $((16#$flags & 1)) -eq 0 ] || fail "$format: the rename into place may replace what is there (flags $flags)"
  for file in "$out"/*; do
    name=$(basename "$file")
    export TAIL="\\\\disc\\\\$name"
    flushed=$(awk '$1 == "flushed" && substr($3, length($3) - length(ENVIRON["TAIL"]) + 1) == ENVIRON["TAIL"] { print $2; exit }' \
      "$scratch/calls-$format")
    [ -n "$flushed" ] || fail "$format: $name was never flushed"
    [ "$flushed" -lt "$publish" ] || fail "$format: $name was flushed only after the rename"
  done
  export STAGED="\\\\disc" PARENT="${TARGET%\\\\*}"
  folder_flush=$(awk -v publish="$publish" '$1 == "flushed" && $2 + 0 < publish + 0 &&
    substr($3, length($3) - length(ENVIRON["STAGED"]) + 1) == ENVIRON["STAGED"] { print $2 }' "$scratch/calls-$format" | tail -1)
  [ -n "$folder_flush" ] || fail "$format: the staged folder was not flushed before the rename"
  parent_flush=$(awk -v publish="$publish" '$1 == "flushed" && $2 + 0 > publish + 0 && $3 == ENVIRON["PARENT"] { print $2; exit }' \
    "$scratch/calls-$format")
  [ -n "$parent_flush" ] || fail "$format: the parent folder was not flushed after the rename"
  echo "$format: every output file and the staged folder flushed before a no-replace rename, the parent after it"
done
