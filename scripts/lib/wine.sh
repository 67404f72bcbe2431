# shellcheck shell=bash
# Running the Windows build's programs under Wine: one Wine folder per cache,
# one Wine server kept up for a whole run (each start costs seconds), quiet,
# and nothing of Wine's left outside that folder afterwards.

# Sets WINE, WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES for the programs this
# shell starts, and makes the Wine folder when it is missing: the Wine server
# changes into it at its start and stops when it cannot, and without WINEPREFIX
# Wine would make ~/.wine of its own. Mono and Gecko, which a new Wine folder
# offers to download, serve no program here, and the menu builder would copy
# every Start-menu entry an installer makes into ~/.config and ~/.local.
wine_environment() {
  WINE=$(windows_wine) || return 1
  export WINE
  export WINEPREFIX=${WINEPREFIX:-$(windows_cache_root)/wine}
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
  mkdir -p "$WINEPREFIX"
}

# Debian's Wine server keeps its socket in ${TMPDIR:-/tmp}/wine-XXXXXX/server-
# <device>-<inode of the Wine folder>/, which it leaves when it stops. Removes
# this Wine folder's one, and the folder around it once that is empty.
wine_remove_server_folder() {
  local name folder
  name=$(stat -c '%d %i' "$WINEPREFIX" | awk '{ printf "server-%x-%x", $1, $2 }') || return 0
  for folder in "${TMPDIR:-/tmp}"/wine-*/"$name"; do
    [ -d "$folder" ] || continue
    rm -rf "$folder"
    rmdir "$(dirname "$folder")" 2>/dev/null || true
  done
}

# Runs a command with a Wine server up (the Wine folder is made on first use)
# and stops the server afterwards, whatever the command's outcome. Programs
# that open windows need an X display around this (xvfb-run). Runs that share
# a Wine folder share its server (engineers share machines, and a run of the
# checks may start beside one's own): each holds a shared lock while it works
# and only the last to end stops the server, which would otherwise end the
# other run's programs. Nothing started here inherits the lock.
with_wine() {  # command...
  wine_environment || return 1
  local server users status=0
  server="$(dirname "$WINE")/wineserver"
  exec {users}>"$WINEPREFIX.users"
  flock -s "$users"
  "$server" -p {users}>&-
  "$WINE" wineboot -i >/dev/null 2>&1 {users}>&- || true
  "$@" {users}>&- || status=$?
  if flock -n -x "$users"; then
    "$server" -k 2>/dev/null || true
    "$server" -w 2>/dev/null || true
    wine_remove_server_folder
  fi
  exec {users}>&-
  return "$status"
}
