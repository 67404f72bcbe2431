# shellcheck shell=bash
# Running the Windows build's programs under Wine: one Wine folder per cache,
# one Wine server kept up for a whole run (each start costs seconds), quiet.

# Sets WINE, WINEPREFIX and WINEDEBUG for the programs this shell starts, and
# makes the Wine folder when it is missing: the Wine server changes into it at
# its start and stops when it cannot, and without WINEPREFIX Wine would make
# ~/.wine of its own.
wine_environment() {
  WINE=$(windows_wine) || return 1
  export WINE
  export WINEPREFIX=${WINEPREFIX:-$(windows_cache_root)/wine}
  export WINEDEBUG=${WINEDEBUG:--all}
  mkdir -p "$WINEPREFIX"
}

# Runs a command with a Wine server up (the Wine folder is made on first use)
# and stops the server afterwards, whatever the command's outcome. Programs
# that open windows need an X display around this (xvfb-run).
with_wine() {  # command...
  wine_environment || return 1
  local server status=0
  server="$(dirname "$WINE")/wineserver"
  "$server" -p
  # A new Wine folder would offer to download Mono and Gecko, which no program
  # here uses and the machine may not reach.
  WINEDLLOVERRIDES="mscoree,mshtml=" "$WINE" wineboot -i >/dev/null 2>&1 || true
  "$@" || status=$?
  "$server" -k 2>/dev/null || true
  return "$status"
}
