# shellcheck shell=bash
# Waits for the patcher's window on the current (virtual) display and writes
# its picture; needs ImageMagick's import and x11-utils' xwininfo.
capture_window() {  # png
  local title="Duded Ozezo — Tavrin Playtest Patcher"
  for _ in $(seq 150); do
    xwininfo -name "$title" >/dev/null 2>&1 && break
    sleep 0.2
  done
  sleep 2
  import -window "$(xwininfo -name "$title" | awk '/Window id:/ {print $4}')" "$1"
}
