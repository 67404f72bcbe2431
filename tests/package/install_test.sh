#!/usr/bin/env bash
# Makes the packages of a distribution build, installs it into a temporary
# prefix, unpacks the .tar.gz elsewhere, and runs the installed patcher's
# self-test both ways on the synthetic release.
#   install_test.sh BUILD_DIR SYNTHETIC_GENERATOR
set -euo pipefail
build=$(realpath "$1")
generator=$(realpath "$2")
scratch=$(mktemp -d /tmp/dudedozezo-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

(cd "$build" && cpack -G "TGZ;DEB" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
archive=$(ls "$build"/dudedozezo-patcher-*.tar.gz | head -1)
deb=$(ls "$build"/dudedozezo-patcher*.deb | head -1)
[ -f "$archive" ] || fail "no .tar.gz was made"
[ -f "$deb" ] || fail "no .deb was made"
dpkg-deb -f "$deb" Depends | grep -q libtk8.6 || fail "the .deb does not depend on libtk8.6"

"$generator" --out "$scratch/release" >/dev/null
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
mkdir "$scratch/unpacked"
tar -xzf "$archive" -C "$scratch/unpacked"

check() {  # name, program, expected executable path
  local name=$1 program=$2 expected=$3
  local out="$scratch/out-$name" result="$scratch/result-$name.json"
  xvfb-run -a "$program" --self-test "$result" --test-image "$scratch/release/gdi/disc.gdi" --test-output "$out" \
    || fail "$name: the self-test ended with status $?"
  for line in '  "frozen": true,' "  \"executable\": \"$expected\"," '  "connection_instructions": true,' \
              '  "validated": true,' "  \"patched\": \"$out/disc.gdi\""; do
    grep -qFx -- "$line" "$result" || fail "$name: the result lacks $line: $(cat "$result")"
  done
  echo "$name: self-test passed"
}

installed_app=$(dirname "$(readlink -f "$scratch/prefix/bin/dudedozezo-patcher")")
check installed "$scratch/prefix/bin/dudedozezo-patcher" "$installed_app/patcher_gui"
unpacked_app=$(find "$scratch/unpacked" -type f -name patcher_gui | head -1)
check unpacked "$unpacked_app" "$unpacked_app"
