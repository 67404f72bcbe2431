# shellcheck shell=bash
# The images of the synthetic release that the Linux package tests patch, by
# kind: where each lies in the release folder (with its archives, and
# chd/disc.chd made from its GDI), and the descriptor its output holds.
# shellcheck disable=SC2034 # used by the scripts that source this
declare -A images=(
  [gdi]=gdi/disc.gdi
  [cdi]="cdi/Duded Ozezo (English Final ver.).cdi"
  [7z]="archives/Duded Ozezo (English Final ver.).7z"
  [chd]=chd/disc.chd
)
# shellcheck disable=SC2034
declare -A outputs=([gdi]=disc.gdi [cdi]=disc.cdi [7z]=disc.cdi [chd]=disc.chd)
# shellcheck disable=SC2034
kinds=(gdi cdi 7z chd)
