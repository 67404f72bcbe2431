# shellcheck shell=bash
# The Windows x86-64 build's toolchain and third-party libraries.
#
# The libraries are cross-built with Debian's mingw-w64 compiler as static
# libraries from Debian's own source packages, once, into a prefix outside the
# checkout whose name changes whenever a source version or the compiler does:
#   ${XDG_CACHE_HOME:-~/.cache}/dudedozezo/mingw64-<key>
#     include/                headers (ICU's and libarchive's default to
#                             static linking)
#     lib/*.a                 tcl86, tclstub86, tk86, tkstub86, crypto, icuuc,
#                             icudt (stub data), boost_program_options, gtest,
#                             gtest_main, gmock, gmock_main, bz2, lzma,
#                             archive (zip and 7z; needs z, bz2, lzma, bcrypt),
#                             zstd, chdr (the CHD reader; needs zstd and z),
#                             FLAC (the CHD writer's audio codec)
#     lib/pkgconfig/          tcl.pc and tk.pc, which the build links Tcl and
#                             Tk by: the static flags and Windows libraries
#     lib/tcl8.6 lib/tk8.6 lib/tcl8
#                             trimmed script folders, found with no code by a
#                             program installed as bin/NAME.exe beside lib/
#     share/cmake/            nlohmann_json's package files
#     share/tk-resources/     tk_base.rc and its cursors, dialogs and icon,
#                             which each Tk program's resource script includes
#     share/licenses/<name>/  each library's licence
#     versions.txt            the inputs the prefix was built from
# zlib is Debian's own Windows build (libz-mingw-w64-dev), in the compiler's
# folder /usr/x86_64-w64-mingw32; its licence is copied into the prefix.
# Debian 12 has no Windows build of the other libraries, and no libchdr at all:
# its source package comes from Debian's newer suites (scripts/lib/chdr.sh).
#
# Every library has its own stamp, so a second run builds nothing, and a new
# prefix starts as a copy of one made from some of the same inputs, so adding a
# library builds only that library. The work lives in scripts/windows_deps/:
# apt.sh finds and downloads the sources, inputs.sh names the prefix,
# build.sh builds what it lacks with recipes/<source package>.sh, and
# patches/<source package>-*.patch are applied to a source when it is unpacked.
#
# Sourced by scripts; scripts/windows-deps runs windows_deps and prints the prefix.

DUDEDOZEZO_WINDOWS_HOST=x86_64-w64-mingw32
DUDEDOZEZO_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  libz-mingw-w64-dev
  wine64 nsis xvfb xauth
  cmake ninja-build pkg-config dpkg-dev make perl xz-utils patch
)
# The order is the build order: Tk compiles against Tcl's source tree, and
# libarchive and libchdr against the compression libraries before them.
DUDEDOZEZO_WINDOWS_SOURCES=(tcl8.6 tk8.6 openssl icu boost1.74 googletest bzip2 xz-utils libarchive libzstd libchdr flac)
# Header-only libraries come from Debian's binary package as they are.
DUDEDOZEZO_WINDOWS_HEADER_PACKAGES=(nlohmann-json3-dev)
# Packages whose versions decide what the compiled code is.
DUDEDOZEZO_WINDOWS_TOOLCHAIN=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix-runtime
  mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 libz-mingw-w64-dev
)
# Raised whenever a recipe or patch changes what it produces, so that every
# machine rebuilds instead of trusting a prefix made the old way.
DUDEDOZEZO_WINDOWS_RECIPE=4

DUDEDOZEZO_WINDOWS_DEPS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../windows_deps" && pwd)

# shellcheck source=scripts/lib/packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
# shellcheck source=scripts/lib/chdr.sh
source "$(dirname "${BASH_SOURCE[0]}")/chdr.sh"
# shellcheck source=scripts/windows_deps/apt.sh
source "$DUDEDOZEZO_WINDOWS_DEPS_DIR/apt.sh"
# shellcheck source=scripts/windows_deps/inputs.sh
source "$DUDEDOZEZO_WINDOWS_DEPS_DIR/inputs.sh"
# shellcheck source=scripts/windows_deps/build.sh
source "$DUDEDOZEZO_WINDOWS_DEPS_DIR/build.sh"

windows_sudo() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

windows_note() { printf 'windows-deps: %s\n' "$*" >&2; }

# The folder that holds every prefix, the downloads and the lock.
windows_cache_root() {
  printf '%s\n' "${DUDEDOZEZO_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dudedozezo}"
}

# Debian's wine64 package keeps its launcher in Wine's own library folder.
windows_wine() {
  local wine
  wine=$(command -v wine64 2>/dev/null || true)
  [ -n "$wine" ] || wine=$(dpkg -L wine64 2>/dev/null | grep -m1 '/wine64$' || true)
  if [ -z "$wine" ] || [ ! -x "$wine" ]; then
    windows_note "wine64 is not installed"
    return 1
  fi
  printf '%s\n' "$wine"
}

# Configures a Windows preset of CMakePresets.json in a folder against the
# prefix in DUDEDOZEZO_WINDOWS_PREFIX; afresh when the folder was configured
# against another prefix, whose libraries its cache would otherwise keep.
windows_configure() {  # preset folder [cmake arguments...]
  local preset=$1 folder=$2 cached fresh=()
  shift 2
  cached=$(sed -n 's/^DUDEDOZEZO_WINDOWS_PREFIX:PATH=//p' "$folder/CMakeCache.txt" 2>/dev/null || true)
  [ -z "$cached" ] || [ "$cached" = "$DUDEDOZEZO_WINDOWS_PREFIX" ] || fresh=(--fresh)
  cmake --preset "$preset" -B "$folder" "${fresh[@]}" "$@" >/dev/null
}

# Installs what is missing, builds what the prefix lacks, exports
# DUDEDOZEZO_WINDOWS_PREFIX and prints it.
windows_deps() {
  windows_install || return 1
  local root lock status=0
  root=$(windows_cache_root)
  mkdir -p "$root"
  # One run at a time per cache: engineers share machines. The downloads
  # folder is shared with the portable Linux build, whose own build may run
  # beside this one.
  exec {lock}>"$root/lock"
  flock "$lock"
  DEPS_INPUTS=$(windows_inputs_cached) || { exec {lock}>&-; return 1; }
  exec {lock}>&-
  exec {lock}>"$root/windows.lock"
  flock "$lock"
  DEPS_PREFIX=$(windows_prefix_of "$DEPS_INPUTS")
  DEPS_WORK="$DEPS_PREFIX.work"
  windows_seed_prefix || { exec {lock}>&-; return 1; }
  windows_build_missing
  status=$?
  exec {lock}>&-
  [ "$status" -eq 0 ] || return "$status"
  export DUDEDOZEZO_WINDOWS_PREFIX="$DEPS_PREFIX"
  printf '%s\n' "$DUDEDOZEZO_WINDOWS_PREFIX"
}
