#!/usr/bin/env bash
# Makes the packages of a distribution build, installs it into a temporary
# prefix, unpacks the .tar.gz elsewhere, and runs the installed patcher's
# self-test both ways on the synthetic release. Both ways the patcher's window
# must also take a dropped image, through the tkdnd that the package carries.
#   install_test.sh BUILD_DIR SYNTHETIC_GENERATOR
set -euo pipefail
build=$(realpath "$1")
generator=$(realpath "$2")
scratch=$(mktemp -d /tmp/dudedozezo-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }
probe_library=$(realpath "$(dirname "$0")/../../scripts/lib/window_probe.tcl")
command -v wish >/dev/null || fail "wish (Debian's tk8.6) is needed to look into the running window"

(cd "$build" && cpack -G "TGZ;DEB" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
archives=("$build"/dudedozezo-patcher-*.tar.gz)
debs=("$build"/dudedozezo-patcher*.deb)
archive=${archives[0]} deb=${debs[0]}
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

# Reaches into a running patcher's window from wish on the same display,
# through Tk's send: tkdnd must come from the patcher's own folder, every
# widget of the window must take files, and a file dropped as tkdnd delivers
# one must be checked.
#   wish drop_probe.tcl PROBE_LIBRARY APP_FOLDER IMAGE
cat >"$scratch/drop_probe.tcl" <<'PROBE'
lassign $argv probe_library app_folder image
source $probe_library
set patcher [patcher_interp]

set loader [send $patcher {package ifneeded tkdnd [package present tkdnd]}]
if {[string first [file join $app_folder tkdnd] $loader] < 0} {fail "tkdnd was not loaded from $app_folder/tkdnd: $loader"}
set widgets [send $patcher {
    set all {}
    set pending .
    while {[llength $pending]} {
        set pending [lassign $pending widget]
        if {[winfo toplevel $widget] ne "."} continue
        lappend all $widget
        lappend pending {*}[winfo children $widget]
    }
    set all
}]
foreach widget $widgets {
    set types [send $patcher [list bind $widget <<DropTargetTypes>>]]
    if {$types ne "text/uri-list"} {fail "$widget does not take dropped files: {$types}"}
}

set status [lsearch -inline $widgets *.status]
set action [drop_onto $patcher $status [list $image]]
if {$action ne "copy"} {fail "the drop was refused: $action"}
set variable [send $patcher [list $status cget -textvariable]]
wait_for "the dropped image's check" {[string match "Correct version: *" [send $patcher [list set $variable]]]}
send -async $patcher {destroy .}
exit 0
PROBE

drop() {  # name, program, app folder
  local name=$1 program=$2 app=$3
  # shellcheck disable=SC2016 # expanded by the inner shell
  xvfb-run -a bash -c '"$1" & window=$!
                       wish "$2" "$3" "$4" "$5" || { kill $window; exit 1; }
                       wait $window' \
    _ "$program" "$scratch/drop_probe.tcl" "$probe_library" "$app" "$scratch/release/gdi/disc.gdi" \
    || fail "$name: the window did not take a dropped image"
  echo "$name: drop passed"
}

# The statically linked libchdr's licence, in both packages.
chdr_licence=share/doc/dudedozezo-patcher/licenses/libchdr/LICENSE.txt
[ -f "$scratch/prefix/$chdr_licence" ] || fail "the installed tree lacks $chdr_licence"
[ -n "$(find "$scratch/unpacked" -path "*/$chdr_licence")" ] || fail "the .tar.gz lacks $chdr_licence"
# Listed whole first: grep -q stops reading at its match, and the listing's
# writer, cut off, would fail the pipeline.
deb_contents=$(dpkg-deb -c "$deb")
grep -qF "./usr/$chdr_licence" <<<"$deb_contents" || fail "the .deb lacks /usr/$chdr_licence"

installed_app=$(dirname "$(readlink -f "$scratch/prefix/bin/dudedozezo-patcher")")
check installed "$scratch/prefix/bin/dudedozezo-patcher" "$installed_app/patcher_gui"
drop installed "$scratch/prefix/bin/dudedozezo-patcher" "$installed_app"
unpacked_app=$(find "$scratch/unpacked" -type f -name patcher_gui | head -1)
check unpacked "$unpacked_app" "$unpacked_app"
drop unpacked "$unpacked_app" "$(dirname "$unpacked_app")"
