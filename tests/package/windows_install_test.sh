#!/usr/bin/env bash
# The Windows packages under Wine: makes the portable ZIP and the installer of
# a Windows distribution build; unpacks the ZIP into a folder whose name has
# non-ASCII characters and spaces and runs its patcher's self-test on the
# synthetic GDI and CDI images; installs silently, self-tests the installed
# patcher, tries to uninstall while it runs, which must remove nothing, and
# uninstalls, which must leave nothing behind. With a Linux patcher
# of the same release, the images it makes must be byte-identical to the
# Windows ones, and their text files differ only by CR LF.
#   windows_install_test.sh BUILD_DIR WINE SYNTHETIC_GENERATOR.exe [LINUX_PATCHER]
# Needs an X display (xvfb-run) and WINEPREFIX in the environment.
set -euo pipefail
build=$(realpath "$1")
wine=$2
generator=$(realpath "$3")
linux_patcher=${4:-}
scratch=$(mktemp -d /tmp/dudedozezo-windows-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }
windows_path() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# A Windows path as the JSON text shows it: every backslash doubled, every
# character beyond ASCII as a \uXXXX escape.
json_path() {
  windows_path "$1" | sed 's/\\/\\\\/g' | perl -CS -pe 's/([^\x00-\x7f])/sprintf("\\u%04x", ord($1))/ge'
}

rm -f "$build"/dudedozezo-patcher-*-win64.zip "$build"/dudedozezo-patcher-*-win64.exe
(cd "$build" && cpack -G "ZIP;NSIS" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
zip=$(ls "$build"/dudedozezo-patcher-*-win64.zip)
installer=$(ls "$build"/dudedozezo-patcher-*-win64.exe)

"$wine" "$generator" --out "$scratch/release" --cdi >/dev/null || fail "the synthetic release could not be written"

check() {  # name, patcher.exe, image, output folder, image file in it, [self-test option...]
  local name=$1 program=$2 image=$3 out=$4 patched=$5
  shift 5
  local result="$scratch/result-$name.json"
  local status=0
  "$wine" "$program" --self-test "$result" --test-image "$image" --test-output "$out" "$@" || status=$?
  [ "$status" -eq 0 ] || fail "$name: the self-test ended with status $status: $(cat "$result" 2>/dev/null)"
  [ "$(tail -c2 "$result" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$name: the result's lines do not end with CR LF"
  local line
  for line in '  "frozen": true,' "  \"executable\": \"$(json_path "$program")\"," \
              '  "connection_instructions": true,' '  "validated": true,' \
              "  \"patched\": \"$(json_path "$out/$patched")\""; do
    tr -d '\r' <"$result" | grep -qFx -- "$line" || fail "$name: the result lacks $line: $(cat "$result")"
  done
  echo "$name: self-test passed"
}

# The portable folder, unpacked where a player's documents might be.
unpacked="$scratch/Zoë Jeux/Ozézo (copie)"
mkdir -p "$unpacked"
(cd "$unpacked" && unzip -q "$zip")
portable=$(find "$unpacked" -type f -name patcher_gui.exe | head -1)
[ -n "$portable" ] || fail "the ZIP holds no patcher_gui.exe"
# libchdr and zstd are linked in statically: their licences travel with it.
for licence in libchdr/LICENSE.txt zstd/LICENSE; do
  [ -n "$(find "$unpacked" -path "*/licenses/$licence")" ] || fail "the ZIP lacks licenses/$licence"
done
gdi_image="$scratch/release/gdi/disc.gdi"
cdi_image=$(find "$scratch/release/cdi" -name '*.cdi' | head -1)
check portable-gdi "$portable" "$gdi_image" "$scratch/Patched GDI (Zoë)" disc.gdi
check portable-cdi "$portable" "$cdi_image" "$scratch/Patched CDI (Zoë)" disc.cdi
check portable-chd "$portable" "$gdi_image" "$scratch/Patched CHD (Zoë)" disc.chd --test-output-form chd

if [ -n "$linux_patcher" ]; then
  # The GDI written as a CHD too: the two builds' compressors give the same bytes.
  for format in gdi cdi chd; do
    image=$gdi_image
    form=()
    [ "$format" = cdi ] && image=$cdi_image
    [ "$format" = chd ] && form=(--test-output-form chd)
    xvfb-run -a "$linux_patcher" --self-test "$scratch/linux-$format.json" \
      --test-image "$image" --test-output "$scratch/linux-$format" "${form[@]}" \
      || fail "the Linux patcher could not patch the $format image"
    windows_out="$scratch/Patched ${format^^} (Zoë)"
    (cd "$scratch/linux-$format" && find . -type f | sort) >"$scratch/linux-files"
    (cd "$windows_out" && find . -type f | sort) >"$scratch/windows-files"
    cmp -s "$scratch/linux-files" "$scratch/windows-files" || fail "$format: the two outputs hold different files"
    while read -r file; do
      case $file in
        *.gdi|*.json|*.txt)
          cmp -s <(tr -d '\r' <"$windows_out/$file") "$scratch/linux-$format/$file" \
            || fail "$format: $file differs beyond its line ends"
          grep -q $'\r$' "$windows_out/$file" || fail "$format: $file has no CR LF line ends" ;;
        *) cmp -s "$windows_out/$file" "$scratch/linux-$format/$file" || fail "$format: $file differs" ;;
      esac
    done <"$scratch/linux-files"
    echo "$format: the Windows image is the Linux image"
  done
fi

# The installer, silently, for this user; then the installed patcher; then the uninstaller.
appdata=$("$wine" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
installed_dir=$(unix_path "$appdata\\Programs\\Duded Ozezo patcher")
programs_before=no
[ ! -e "$(dirname "$installed_dir")" ] || programs_before=yes
"$wine" "$installer" /S || fail "the installer ended with status $?"
[ -x "$installed_dir/bin/patcher_gui.exe" ] || [ -f "$installed_dir/bin/patcher_gui.exe" ] \
  || fail "the installer put no patcher into $installed_dir"
startmenu=$("$wine" cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')
shortcut=$(unix_path "$startmenu\\Microsoft\\Windows\\Start Menu\\Programs\\Tavrin playtest patcher.lnk")
[ -f "$shortcut" ] || fail "the installer made no Start-menu entry"
check installed "$installed_dir/bin/patcher_gui.exe" "$gdi_image" "$scratch/Installed GDI" disc.gdi
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\dudedozezo-patcher'
# The size Windows' list of programs shows, in KiB.
size=$("$wine" reg query "$uninstall_key" /v EstimatedSize 2>/dev/null | tr -d '\r' | awk '$1 == "EstimatedSize" { print $3 }')
if [ -z "$size" ] || [ $((size)) -le 1024 ]; then fail "the installer wrote no size of the installed files: '$size'"; fi

# While the patcher runs, Windows keeps its file: the uninstaller removes
# nothing, rather than leave it and its folder behind without their entry.
# _?= runs the uninstaller in place, so that its status is its own; it takes
# the folder unquoted, spaces and all, which only a batch file passes on so.
windows_installed_dir=$(windows_path "$installed_dir")
printf '@"%s\\Uninstall.exe" /S _?=%s\r\n@exit /b %%errorlevel%%\r\n' \
  "$windows_installed_dir" "$windows_installed_dir" >"$scratch/uninstall-in-place.bat"
(cd "$installed_dir" && find . | sort) >"$scratch/installed-files"
"$wine" "$installed_dir/bin/patcher_gui.exe" &
running=$!
# Wine names the process after the Windows program once it has loaded it.
for _ in $(seq 60); do
  args=$(ps -o args= -p "$running") || fail "the patcher ended at its start"
  [[ $args == "$(dirname "$wine")"* ]] || break
  sleep 1
done
status=0
"$wine" cmd /c "$(windows_path "$scratch/uninstall-in-place.bat")" || status=$?
"$wine" taskkill /f /im patcher_gui.exe >/dev/null 2>&1 || fail "the running patcher could not be ended"
wait
[ "$status" -eq 2 ] || fail "the uninstaller ended with status $status while the patcher ran"
(cd "$installed_dir" && find . | sort) | cmp -s - "$scratch/installed-files" \
  || fail "the uninstaller removed files while the patcher ran"
[ -f "$shortcut" ] || fail "the uninstaller removed the Start-menu entry while the patcher ran"
"$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstaller removed its entry while the patcher ran"
echo "installer: uninstalling while the patcher ran removed nothing"

"$wine" "$installed_dir/Uninstall.exe" /S || fail "the uninstaller ended with status $?"
# The uninstaller hands over to a copy of itself that works on after it ends.
installed() { [ -e "$installed_dir" ] || [ -e "$shortcut" ] || "$wine" reg query "$uninstall_key" >/dev/null 2>&1; }
for _ in $(seq 60); do
  installed || break
  sleep 1
done
[ ! -e "$installed_dir" ] || fail "the uninstaller left $(find "$installed_dir" | head -5)"
[ ! -e "$shortcut" ] || fail "the uninstaller left the Start-menu entry"
# The Programs folder the installer made goes with it; one that was there stays.
if [ "$programs_before" = no ]; then
  [ ! -e "$(dirname "$installed_dir")" ] || fail "the uninstaller left the Programs folder the installer made"
else
  [ -d "$(dirname "$installed_dir")" ] || fail "the uninstaller removed a Programs folder it did not make"
fi
"$wine" reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstaller left its registry key"
echo "installer: installed, self-tested and uninstalled without leftovers"
