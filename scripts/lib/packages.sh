# shellcheck shell=bash
# The Debian packages that building, testing and running the project need.
# Installs only what is missing, so a machine that has everything stays quiet.
DUDEDOZEZO_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libssl-dev nlohmann-json3-dev libicu-dev libboost-program-options-dev
  libgtest-dev libgmock-dev
  tcl8.6-dev tk8.6-dev
  xvfb xauth openssl strace curl
  dpkg-dev file patch
  libarchive-dev tkdnd 7zip tk8.6
  libzstd-dev zlib1g-dev libflac-dev mame-tools
  clang-format shellcheck python3-gi gir1.2-glib-2.0
)

install_packages() {
  local missing=()
  for package in "${DUDEDOZEZO_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

# The Debian versions given, each once, newest first, by dpkg's ordering.
debian_versions_newest_first() {  # version...
  local v sorted=()
  for v in $(printf '%s\n' "$@" | sort -u); do
    local i=${#sorted[@]}
    sorted+=("$v")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "${sorted[i - 1]}" lt "$v"; do
      sorted[i]=${sorted[i - 1]}
      i=$((i - 1))
    done
    sorted[i]=$v
  done
  [ ${#sorted[@]} -eq 0 ] || printf '%s\n' "${sorted[@]}"
}
