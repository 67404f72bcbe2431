# shellcheck shell=bash
# libchdr, the CHD reader, built as a static library from Debian's source
# package, once, into the project's cache.
#
# Debian 12 packages no libchdr; Debian's newer suites do. Its source package
# is fetched through an apt configuration of this project's own, so that the
# machine's apt sources, and with them every other library's version, stay as
# they are: a sources list naming only the newer suites' deb-src, and lists and
# a cache of its own. apt checks each suite's signed Release against Debian's
# archive keyring and each downloaded file against the signed Sources index.
#
# The version is pinned, and patched with patches/libchdr-*.patch of the
# Windows libraries (its guards against hostile hunk maps; the Windows build
# applies the same files). When the archive no longer serves the pin, a newer
# version comes in only through a test run: scripts/test (which exports
# DUDEDOZEZO_CHDR_TRIAL) takes the newest one listed, on trial, and keeps it
# once the whole run has passed, the hostile CHDs' tests among it; every other
# caller refuses until then. A newer version that our patches no longer apply
# to fails its build.
#
#   ${XDG_CACHE_HOME:-~/.cache}/dudedozezo/
#     newer-suites/            the apt configuration, its lists and its cache
#     downloads/               the source package (shared with the Windows
#                              libraries, whose recipes/libchdr.sh builds it
#                              for Windows); libchdr.on-trial and
#                              libchdr.accepted name a version other than the
#                              pin taken by a test run, and kept after it passed
#     chdr-linux-<key>/        the Linux library, named after its inputs (a
#                              second one, built for fuzzing, for bench/fuzz):
#       include/libchdr/*.h
#       lib/libchdr.a          libchdr with its bundled LZMA decoder; it needs
#                              Debian's libzstd and zlib (libzstd-dev,
#                              zlib1g-dev), as Debian's own build does
#       share/licenses/libchdr/
#       versions.txt           the inputs it was built from
#
# Sourced by scripts; chdr_linux prints the prefix for the build's
# DUDEDOZEZO_CHDR_PREFIX. The ASan and TSan builds link the plain library
# (their runtimes still see its allocations; its own code goes unchecked), the
# fuzz build its own.

DUDEDOZEZO_CHDR_SOURCE=libchdr
DUDEDOZEZO_CHDR_PINNED=0.3.0+dfsg-1
DUDEDOZEZO_CHDR_SUITES=(forky sid)
DUDEDOZEZO_CHDR_KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
# Raised whenever chdr_build_linux changes what it produces.
DUDEDOZEZO_CHDR_RECIPE=1
DUDEDOZEZO_CHDR_PATCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../windows_deps/patches" && pwd)

# shellcheck source=scripts/lib/packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

chdr_note() { printf 'libchdr: %s\n' "$*" >&2; }

# The Debian archive the machine's own release comes from: the first address of
# a deb entry for its suite, in deb822 or one-line sources.
chdr_archive_uri() {
  local codename uri
  codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  shopt -s nullglob
  local files=(/etc/apt/sources.list.d/*.sources)
  shopt -u nullglob
  [ ${#files[@]} -eq 0 ] || uri=$(awk -v codename="$codename" '
    function flush() { if (deb && suite && uri != "" && !found) { print uri; found = 1 } deb = suite = 0; uri = "" }
    FNR == 1 || /^[ \t]*$/ { flush() }
    /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == codename) suite = 1 }
    /^URIs:/ { uri = $2 }
    END { flush() }' "${files[@]}")
  [ -n "$uri" ] || uri=$(awk -v codename="$codename" '
    $1 == "deb" { i = 2; if ($i ~ /^\[/) while ($i !~ /\]$/) i++; if ($i ~ /^\[/ || $i ~ /\]$/) i++
      if ($(i + 1) == codename) { print $i; exit } }' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null)
  [ -n "$uri" ] || { chdr_note "the machine's apt sources name no Debian archive for $codename"; return 1; }
  printf '%s\n' "$uri"
}

chdr_cache_root() {
  printf '%s\n' "${XDG_CACHE_HOME:-$HOME/.cache}/dudedozezo"
}

# apt-get or apt-cache with the newer suites' configuration under a cache root.
chdr_apt() {  # root program arguments...
  local state="$1/newer-suites" program=$2 sandbox=()
  shift 2
  # Its folders belong to whoever runs this; apt's download user may not reach them.
  [ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
  "$program" -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$state/sources" \
    -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache" \
    -o Debug::NoLocking=1 "${sandbox[@]}" "$@"
}

chdr_update_lists() {  # root
  local state="$1/newer-suites" archive
  archive=$(chdr_archive_uri) || return 1
  mkdir -p "$state/sources" "$state/lists/partial" "$state/cache/archives/partial"
  cat >"$state/sources/newer-suites.sources" <<EOF
Types: deb-src
URIs: $archive
Suites: ${DUDEDOZEZO_CHDR_SUITES[*]}
Components: main
Signed-By: $DUDEDOZEZO_CHDR_KEYRING
EOF
  # apt-get update exits 0 on some failed fetches; --error-on=any makes it fail.
  if ! chdr_apt "$1" apt-get update -qq --error-on=any; then
    chdr_note "the lists of Debian's ${DUDEDOZEZO_CHDR_SUITES[*]} could not be fetched and verified"
    return 1
  fi
  touch "$state/lists/.complete"
}

# Versions of the source package the newer suites list, not older than the
# pin, newest first.
chdr_listed_versions() {  # root
  local v recent=()
  for v in $(chdr_apt "$1" apt-cache showsrc --only-source "$DUDEDOZEZO_CHDR_SOURCE" 2>/dev/null |
    awk '/^Version:/ { print $2 }'); do
    dpkg --compare-versions "$v" ge "$DUDEDOZEZO_CHDR_PINNED" && recent+=("$v")
  done
  debian_versions_newest_first "${recent[@]}"
}

chdr_downloaded() {  # root version
  local v=${2#*:}
  [ -f "$1/downloads/${DUDEDOZEZO_CHDR_SOURCE}_$v.dsc" ] && [ -f "$1/downloads/${DUDEDOZEZO_CHDR_SOURCE}_$v.complete" ]
}

# apt-get source checks every file against the verified Sources index.
chdr_download() {  # root version
  local downloads="$1/downloads" v=${2#*:}
  mkdir -p "$downloads"
  if (cd "$downloads" && chdr_apt "$1" apt-get source --download-only -qq "$DUDEDOZEZO_CHDR_SOURCE=$2" >/dev/null); then
    touch "$downloads/${DUDEDOZEZO_CHDR_SOURCE}_$v.complete"
    return 0
  fi
  return 1
}

# Prints the version to build, downloading it into ROOT/downloads the first
# time; later runs ask the network nothing.
chdr_resolve() {  # root
  local root=$1 lock status=0
  mkdir -p "$root/downloads"
  exec {lock}>"$root/newer-suites.lock"
  flock "$lock"
  chdr_resolve_locked "$root" || status=$?
  exec {lock}>&-
  return "$status"
}

# The version a record names, when it is downloaded and not older than the pin.
chdr_recorded() {  # root record
  local v
  [ -f "$2" ] && v=$(cat "$2") && dpkg --compare-versions "$v" ge "$DUDEDOZEZO_CHDR_PINNED" &&
    chdr_downloaded "$1" "$v" && printf '%s\n' "$v"
}

chdr_resolve_locked() {  # root
  local root=$1 accepted="$1/downloads/$DUDEDOZEZO_CHDR_SOURCE.accepted"
  local trial="$1/downloads/$DUDEDOZEZO_CHDR_SOURCE.on-trial" v
  if chdr_downloaded "$root" "$DUDEDOZEZO_CHDR_PINNED"; then
    printf '%s\n' "$DUDEDOZEZO_CHDR_PINNED"
    return 0
  fi
  # A newer version that a test run passed, while the pin stays where it was.
  chdr_recorded "$root" "$accepted" && return 0
  if [ -n "${DUDEDOZEZO_CHDR_TRIAL:-}" ] && chdr_recorded "$root" "$trial"; then return 0; fi
  local listed updated=no
  if [ ! -f "$root/newer-suites/lists/.complete" ]; then
    chdr_update_lists "$root" || return 1
    updated=yes
  fi
  # Lists fetched on an earlier day may be old: a pin they lack is asked for again.
  if [ "$updated" = no ] && ! grep -qxF "$DUDEDOZEZO_CHDR_PINNED" <<<"$(chdr_listed_versions "$root")"; then
    chdr_update_lists "$root" || return 1
  fi
  listed=$(chdr_listed_versions "$root")
  if grep -qxF "$DUDEDOZEZO_CHDR_PINNED" <<<"$listed" && chdr_download "$root" "$DUDEDOZEZO_CHDR_PINNED"; then
    printf '%s\n' "$DUDEDOZEZO_CHDR_PINNED"
    return 0
  fi
  if [ -z "${DUDEDOZEZO_CHDR_TRIAL:-}" ]; then
    chdr_note "the archive no longer serves $DUDEDOZEZO_CHDR_SOURCE $DUDEDOZEZO_CHDR_PINNED; scripts/test tries a newer one against the tests and keeps it when they pass"
    return 1
  fi
  while read -r v; do
    if [ -z "$v" ] || [ "$v" = "$DUDEDOZEZO_CHDR_PINNED" ]; then continue; fi
    if chdr_download "$root" "$v"; then
      chdr_note "the archive no longer serves $DUDEDOZEZO_CHDR_PINNED; trying $v, kept if this test run passes"
      printf '%s\n' "$v" >"$trial"
      printf '%s\n' "$v"
      return 0
    fi
  done <<<"$listed"
  chdr_note "Debian's ${DUDEDOZEZO_CHDR_SUITES[*]} serve no $DUDEDOZEZO_CHDR_SOURCE of version $DUDEDOZEZO_CHDR_PINNED or later"
  return 1
}

# Called by scripts/test once every stage passed: a version on trial is kept.
chdr_accept_trial() {
  local downloads
  downloads="$(chdr_cache_root)/downloads"
  [ -f "$downloads/$DUDEDOZEZO_CHDR_SOURCE.on-trial" ] || return 0
  mv "$downloads/$DUDEDOZEZO_CHDR_SOURCE.on-trial" "$downloads/$DUDEDOZEZO_CHDR_SOURCE.accepted"
  chdr_note "kept $(cat "$downloads/$DUDEDOZEZO_CHDR_SOURCE.accepted") after this test run"
}

# One digest of our patches, which every build's inputs name.
chdr_patches_digest() {
  cat "$DUDEDOZEZO_CHDR_PATCH_DIR/$DUDEDOZEZO_CHDR_SOURCE"-*.patch | sha256sum | cut -c1-12
}

# Unpacks the downloaded source package (Debian's patches applied, then ours)
# into a folder that must not exist yet.
chdr_unpack() {  # root version folder
  local patch
  dpkg-source --no-check -x "$1/downloads/${DUDEDOZEZO_CHDR_SOURCE}_${2#*:}.dsc" "$3" >/dev/null
  for patch in "$DUDEDOZEZO_CHDR_PATCH_DIR/$DUDEDOZEZO_CHDR_SOURCE"-*.patch; do
    patch -p1 --forward --batch --quiet -d "$3" -i "$patch" ||
      { chdr_note "$(basename "$patch") does not apply to $DUDEDOZEZO_CHDR_SOURCE $2"; return 1; }
  done
}

chdr_log() {  # log command...: runs quietly, shows the log's end when it fails
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    chdr_note "failed: $*"
    return 1
  fi
}

# Builds the static library into PREFIX.work and moves it to PREFIX: Debian's
# build (system zlib and zstd, its hardening flags) with the static library
# and its LZMA decoder joined into one archive. The fuzz flavour is compiled by
# clang with AddressSanitizer and libFuzzer's coverage, as upstream's own fuzz
# build is, so that a harness reaches into the library's parsing.
# The static library of a libchdr build and its LZMA decoder's, merged into
# one archive, which is what every build of ours links.
chdr_merge_static() {  # archive build-folder [ar]
  local archive=$1 build=$2 ar=${3:-ar} lzma
  lzma=$(find "$build/deps" -name libchdr-lzma.a | head -n1)
  [ -n "$lzma" ] || { chdr_note "the build made no LZMA decoder library"; return 1; }
  printf 'create %s\naddlib %s\naddlib %s\nsave\nend\n' "$archive" "$build/libchdr-static.a" "$lzma" | "$ar" -M
}

chdr_build_linux() (  # root version prefix flavour
  set -euo pipefail
  local root=$1 version=$2 prefix=$3 flavour=$4 work="$3.work" flags compiler=()
  rm -rf "$work"
  mkdir -p "$work"
  chdr_unpack "$root" "$version" "$work/src"
  if [ "$flavour" = fuzz ]; then
    flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,fuzzer-no-link"
    compiler=(-DCMAKE_C_COMPILER=clang)
  else
    flags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
    flags="$flags $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS)"
  fi
  chdr_log "$work/build.log" cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=None \
    "${compiler[@]}" -DCMAKE_C_FLAGS="$flags -D_LARGEFILE64_SOURCE" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_SHARED_LIBS=OFF -DWITH_SYSTEM_ZLIB=ON -DWITH_SYSTEM_ZSTD=ON
  chdr_log "$work/build.log" cmake --build "$work/build" -j"${DUDEDOZEZO_JOBS:-$(nproc)}" --target chdr-static
  mkdir -p "$work/prefix/lib" "$work/prefix/include/libchdr" "$work/prefix/share/licenses/libchdr"
  chdr_merge_static "$work/prefix/lib/libchdr.a" "$work/build"
  cp "$work"/src/include/libchdr/*.h "$work/prefix/include/libchdr/"
  cp "$work/src/LICENSE.txt" "$work/src/debian/copyright" "$work/prefix/share/licenses/libchdr/"
  printf '%s\n' "$CHDR_INPUTS" >"$work/prefix/versions.txt"
  rm -rf "$prefix"
  mv "$work/prefix" "$prefix"
  rm -rf "$work"
)

# Builds the Linux library when the cache lacks it and prints its prefix;
# install_packages first installs what it needs (and clang for the fuzz
# flavour, which only the fuzz build links).
chdr_linux() {  # plain|fuzz
  local flavour=$1 root version prefix lock status=0 start=$SECONDS compiler_package=gcc
  [ "$flavour" = plain ] || [ "$flavour" = fuzz ] || { chdr_note "no flavour $flavour"; return 1; }
  [ "$flavour" = plain ] || compiler_package=clang
  root=$(chdr_cache_root)
  version=$(chdr_resolve "$root") || return 1
  CHDR_INPUTS=$(printf '%s %s\n' "$DUDEDOZEZO_CHDR_SOURCE" "$version"
    dpkg-query -W -f='${Package} ${Version}\n' libzstd-dev zlib1g-dev "$compiler_package" cmake
    printf 'patches %s\n' "$(chdr_patches_digest)"
    printf 'recipe %s\n' "$DUDEDOZEZO_CHDR_RECIPE"
    [ "$flavour" = plain ] || printf 'flavour %s\n' "$flavour") || return 1
  prefix="$root/chdr-linux-$(sha256sum <<<"$CHDR_INPUTS" | cut -c1-12)"
  if [ ! -f "$prefix/versions.txt" ]; then
    exec {lock}>"$root/chdr-linux.lock"
    flock "$lock"
    if [ ! -f "$prefix/versions.txt" ]; then
      chdr_note "building $DUDEDOZEZO_CHDR_SOURCE $version for Linux ($flavour)"
      CHDR_INPUTS=$CHDR_INPUTS chdr_build_linux "$root" "$version" "$prefix" "$flavour" || status=$?
      [ "$status" -ne 0 ] || chdr_note "built in $((SECONDS - start)) s: $prefix"
    fi
    exec {lock}>&-
    [ "$status" -eq 0 ] || return "$status"
  fi
  printf '%s\n' "$prefix"
}
