#!/usr/bin/env bash
# Makes the portable Linux download of a distribution build, unpacks it, and
# runs the unpacked patcher's self-test here on the synthetic release as a GDI,
# a CDI, the CDI's .7z and the GDI's CHD, each output the same, byte for byte,
# as the system-library build's when its patcher is given; its window must also
# take a dropped image, through the tkdnd that the download carries, and its
# launcher must open it. Then runs the same download on other Linux releases
# that have nothing but glibc and the X client libraries
# (minimal_roots_test.sh), whose outputs must be the same as here.
#   portable_test.sh BUILD_DIR SYNTHETIC_GENERATOR [LINUX_PATCHER]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "$1")
generator=$(realpath "$2")
linux_patcher=${3:-}
scratch=$(mktemp -d /tmp/dudedozezo-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }
probe_library=$(realpath "$here/../../scripts/lib/window_probe.tcl")
command -v wish >/dev/null || fail "wish (Debian's tk8.6) is needed to look into the running window"

rm -f "$build"/dudedozezo-patcher-*-linux-x86_64.tar.gz
(cd "$build" && cpack -G TGZ >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
archives=("$build"/dudedozezo-patcher-*-linux-x86_64.tar.gz)
archive=${archives[0]}
[ -f "$archive" ] || fail "no .tar.gz was made"

"$generator" --out "$scratch/release" --cdi --archives >/dev/null
mkdir "$scratch/release/chd"
chdman createcd -i "$scratch/release/gdi/disc.gdi" -o "$scratch/release/chd/disc.chd" >"$scratch/chdman.log" 2>&1 ||
  { cat "$scratch/chdman.log"; fail "chdman could not make the CHD"; }
mkdir "$scratch/unpacked"
tar -xzf "$archive" -C "$scratch/unpacked"
folders=("$scratch"/unpacked/*)
if [ ${#folders[@]} -ne 1 ] || [ ! -d "${folders[0]}" ]; then fail "the .tar.gz does not hold exactly one folder"; fi
app=${folders[0]}

# What the programs may need of the machine: glibc and the X client libraries.
allowed='^(libc|libm|libpthread|libdl|librt|ld-linux-x86-64|libX11|libXft|libXss|libfontconfig)\.so\.[0-9]+$'
for program in "$app"/bin/patcher_gui "$app"/bin/pack_boot_disc "$app"/bin/patch_transport "$app"/bin/tkdnd/*.so; do
  while read -r needed; do
    [[ $needed =~ $allowed ]] || fail "$(basename "$program") needs $needed, which a desktop may lack"
  done < <(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  newest=$(objdump -T "$program" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n1)
  [ "$(printf '%s\n2.31\n' "$newest" | sort -V | tail -n1)" = 2.31 ] ||
    fail "$(basename "$program") needs glibc $newest; 2.31 must be enough"
done
echo "the programs need glibc 2.31 and the X client libraries only"

# The self-test of one kind of image into reference/KIND.
check() {  # kind image program
  local kind=$1 image=$2 program=$3
  local out="$scratch/reference/$kind" result="$scratch/result-$kind.json" descriptor=${outputs[$1]}
  xvfb-run -a "$program" --self-test "$result" --test-image "$image" --test-output "$out" ||
    fail "$kind: the self-test ended with status $?"
  for line in '  "frozen": true,' "  \"executable\": \"$app/bin/patcher_gui\"," '  "connection_instructions": true,' \
    '  "validated": true,' "  \"patched\": \"$out/$descriptor\""; do
    grep -qFx -- "$line" "$result" || fail "$kind: the result lacks $line: $(cat "$result")"
  done
}
# shellcheck source=tests/package/synthetic_images.sh
source "$here/synthetic_images.sh"
mkdir "$scratch/reference"
for kind in "${kinds[@]}"; do check "$kind" "$scratch/release/${images[$kind]}" "$app/bin/patcher_gui"; done
echo "the self-tests of the GDI, the CDI, its .7z and the CHD passed here"

# The system-library build patches the same images into the same bytes.
if [ -n "$linux_patcher" ]; then
  for kind in "${kinds[@]}"; do
    xvfb-run -a "$linux_patcher" --self-test "$scratch/linux-$kind.json" --test-image "$scratch/release/${images[$kind]}" \
      --test-output "$scratch/linux-$kind" >/dev/null || fail "$kind: the system-library build's self-test failed"
    diff <(cd "$scratch/reference/$kind" && find . -type f | sort) <(cd "$scratch/linux-$kind" && find . -type f | sort) ||
      fail "$kind: the two builds' outputs hold different files"
    while IFS= read -r file; do
      cmp -s "$scratch/reference/$kind/$file" "$scratch/linux-$kind/$file" || fail "$kind: $file differs between the builds"
    done < <(cd "$scratch/reference/$kind" && find . -type f)
  done
  echo "the outputs are the system-library build's, byte for byte"
fi

# Reaches into the running patcher's window from wish on the same display,
# through Tk's send: tkdnd must come from the download's own folder and a file
# dropped as tkdnd delivers one must be checked.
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

# The launcher, started as a file manager starts a .desktop file it is shown
# (GLib's launcher, which GNOME's Files uses, with the file's own location for
# %k), must open the patcher's window; the drop goes to it.
launcher=$(find "$app" -maxdepth 1 -name '*.desktop' | head -n1)
[ -n "$launcher" ] || fail "the download has no launcher"
[ -x "$launcher" ] || fail "the launcher is not executable, which file managers ask of an unpacked one"
launch='
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
Gio.DesktopAppInfo.new_from_filename(sys.argv[1]).launch([], None)
'
# shellcheck disable=SC2016 # expanded by the inner shell
xvfb-run -a bash -c '/usr/bin/python3 -c "$6" "$1" && wish "$2" "$3" "$4" "$5"' \
  _ "$launcher" "$scratch/drop_probe.tcl" "$probe_library" "$app/bin" "$scratch/release/gdi/disc.gdi" "$launch" ||
  fail "the window opened by the launcher did not take a dropped image"
echo "launcher: the window opened and took a dropped image"

"$here/minimal_roots_test.sh" "$archive" "$scratch/release" "$scratch/reference"
