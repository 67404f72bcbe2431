# shellcheck shell=bash
# The portable Linux build's toolchain and third-party libraries: programs
# that start on any x86-64 Linux desktop with glibc 2.31 or later (Debian 11,
# Ubuntu 20.04 and later, SteamOS, Fedora, Arch), needing nothing but glibc and
# the X client libraries every desktop has.
#
# They are compiled by Debian's clang-16 against a Debian 11 root used as a
# sysroot (its glibc 2.31, and its build of libc++ 16, linked in statically),
# into a prefix outside the checkout whose name changes whenever an input does:
#   ${XDG_CACHE_HOME:-~/.cache}/dudedozezo/portable-<key>
#     sysroot/                Debian 11's packages, unpacked: glibc, libc++,
#                             the X client libraries' headers, and the static
#                             C libraries linked as Debian 11 built them (Tcl,
#                             Tk, zlib, bzip2, liblzma, zstd, libcrypto)
#     include/ lib/*.a        what is compiled here from Debian 12's source
#                             packages, as for Windows: icuuc with the stub data
#                             library, boost_program_options, gtest and gmock,
#                             archive (zip and 7z), chdr (the CHD reader), FLAC
#     lib/pkgconfig/          tcl.pc and tk.pc with the static flags
#     lib/tcl8.6 lib/tk8.6    Tcl's and Tk's scripts, of the same version
#     lib/tkdnd/              tkdnd, which the window loads for dropped files
#     share/cmake/            nlohmann_json's package files
#     share/licenses/<name>/  each library's licence
#     versions.txt            the inputs the prefix was built from
# The source packages are the Windows build's own downloads, unpacked and
# compiled by the same recipes where a recipe knows no Windows (ICU, Boost,
# GoogleTest, nlohmann/json); libarchive, libchdr and FLAC are configured here
# with cmake/toolchain-linux-portable.cmake.
#
# Sourced by scripts; scripts/portable-deps runs portable_deps and prints the prefix.

# shellcheck source=scripts/lib/windows_deps.sh
source "$(dirname "${BASH_SOURCE[0]}")/windows_deps.sh"

DUDEDOZEZO_PORTABLE_SUITE=bullseye
DUDEDOZEZO_PORTABLE_HOST_PACKAGES=(clang-16 debootstrap debian-archive-keyring cmake ninja-build pkg-config)
DUDEDOZEZO_PORTABLE_SYSROOT_PACKAGES=(
  libc6-dev libgcc-10-dev libc++-16-dev libc++abi-16-dev
  libx11-dev libxft-dev libxss-dev libfontconfig1-dev
  tcl8.6-dev tk8.6-dev tcl8.6 tk8.6 tkdnd
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libssl-dev
)
# Compiled from source, in this order (libchdr after nothing it needs here:
# zlib and zstd are the sysroot's).
DUDEDOZEZO_PORTABLE_SOURCES=(icu boost1.74 googletest libarchive libchdr flac)
DUDEDOZEZO_PORTABLE_HEADER_PACKAGES=(nlohmann-json3-dev)
# Raised whenever a step changes what it produces.
DUDEDOZEZO_PORTABLE_RECIPE=3

DUDEDOZEZO_PORTABLE_TOOLCHAIN_FILE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../cmake" && pwd)/toolchain-linux-portable.cmake

portable_note() { printf 'portable-deps: %s\n' "$*" >&2; }

# Debian 11's packages: from the machine's own archive while it serves them,
# then from Debian's archive of old releases.
portable_mirror() {
  local uri
  uri=$(chdr_archive_uri) || return 1
  uri=${uri%/}
  if curl -sfI "$uri/dists/$DUDEDOZEZO_PORTABLE_SUITE/Release" >/dev/null; then
    printf '%s\n' "$uri"
  else
    printf '%s\n' http://archive.debian.org/debian
  fi
}

portable_inputs() {
  printf 'suite %s\nsysroot %s\n' "$DUDEDOZEZO_PORTABLE_SUITE" "${DUDEDOZEZO_PORTABLE_SYSROOT_PACKAGES[*]}"
  windows_source_inputs "${DUDEDOZEZO_PORTABLE_SOURCES[@]}" || return 1
  windows_binary_inputs "${DUDEDOZEZO_PORTABLE_HEADER_PACKAGES[@]}" || return 1
  dpkg-query -W -f='${Package} ${Version}\n' clang-16 || return 1
  printf 'recipe %s\n' "$DUDEDOZEZO_PORTABLE_RECIPE"
}

# Debian 11's packages unpacked into a folder: debootstrap resolves and fetches
# them (checking the archive's signature) without running any of them.
portable_make_sysroot() {  # folder
  local root=$1 mirror includes deb link target
  mirror=$(portable_mirror) || return 1
  includes=$(IFS=,; printf '%s' "${DUDEDOZEZO_PORTABLE_SYSROOT_PACKAGES[*]}")
  rm -rf "$root"
  windows_log "$DEPS_WORK/sysroot.log" debootstrap --variant=minbase --foreign --arch=amd64 \
    --include="$includes" "$DUDEDOZEZO_PORTABLE_SUITE" "$root" "$mirror" || return 1
  for deb in "$root"/var/cache/apt/archives/*.deb; do
    dpkg-deb -x "$deb" "$root" || return 1
  done
  rm -f "$root"/var/cache/apt/archives/*.deb
  # Links into the root itself, so that the compiler and linker follow them there.
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
  done < <(find "$root" -type l -lname '/*' -print0)
}

# Compilers for the recipes that call $CC and $CXX themselves.
portable_tools_env() {
  local sysroot="$DEPS_PREFIX/sysroot"
  mkdir -p "$DEPS_PREFIX/bin"
  printf '#!/bin/sh\nexec clang-16 --sysroot="%s" -fPIC "$@"\n' "$sysroot" >"$DEPS_PREFIX/bin/cc"
  # (libc++ 16 has no std::unary_function, which Boost 1.74 uses unless told.)
  printf '#!/bin/sh\nexec clang++-16 --sysroot="%s" -stdlib=libc++ -DBOOST_NO_CXX98_FUNCTION_BASE -fPIC "$@"\n' \
    "$sysroot" >"$DEPS_PREFIX/bin/c++"
  chmod +x "$DEPS_PREFIX/bin/cc" "$DEPS_PREFIX/bin/c++"
  export CC="$DEPS_PREFIX/bin/cc" CXX="$DEPS_PREFIX/bin/c++" AR=ar RANLIB=ranlib
  unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
}

# A CMake project configured for the portable build, built for one target.
portable_cmake() {  # name source target cmake-arguments...
  local name=$1 src=$2 target=$3 build="$DEPS_WORK/$1-build"
  shift 3
  rm -rf "$build"
  windows_log "$DEPS_WORK/$name.log" cmake -S "$src" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$DUDEDOZEZO_PORTABLE_TOOLCHAIN_FILE" -DDUDEDOZEZO_PORTABLE_PREFIX="$DEPS_PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" || return 1
  windows_log "$DEPS_WORK/$name.log" cmake --build "$build" -j"$(windows_jobs)" --target "$target" || return 1
  printf '%s\n' "$build"
}

# The library only, reading and writing zip and 7z through zlib, bzip2 and
# liblzma, and libcrypto for encrypted zip entries.
portable_recipe_libarchive() {
  local src build option off=()
  src=$(windows_unpack libarchive)
  for option in TAR CPIO CAT TEST INSTALL ACL XATTR ICONV NETTLE MBEDTLS LIBB2 LZ4 LZO ZSTD CNG \
    LIBXML2 EXPAT PCREPOSIX LIBGCC WERROR; do
    off+=("-DENABLE_$option=OFF")
  done
  build=$(portable_cmake libarchive "$src" archive_static "${off[@]}" -DPOSIX_REGEX_LIB=NONE \
    -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_OPENSSL=ON)
  local need
  for need in '#define HAVE_ZLIB_H 1' '#define HAVE_BZLIB_H 1' '#define HAVE_LZMA_H 1' \
    '#define HAVE_LIBCRYPTO 1'; do
    grep -qxF "$need" "$build/config.h" || { portable_note "libarchive's configuration lacks '$need'"; return 1; }
  done
  mkdir -p "$DEPS_PREFIX/lib" "$DEPS_PREFIX/include"
  cp "$build/libarchive/libarchive.a" "$DEPS_PREFIX/lib/libarchive.a"
  cp "$src"/libarchive/{archive.h,archive_entry.h} "$DEPS_PREFIX/include/"
  windows_licence libarchive "$src/COPYING" "$src/debian/copyright"
}

# Upstream's CMake build as Debian runs it, against the sysroot's zstd and zlib.
portable_recipe_libchdr() {
  local src build shim="$DEPS_WORK/libchdr-zstd" lib="$DEPS_PREFIX/sysroot/usr/lib/x86_64-linux-gnu"
  src=$(windows_unpack libchdr)
  mkdir -p "$shim"
  cat >"$shim/zstdConfig.cmake" <<SHIM
add_library(zstd::libzstd_static STATIC IMPORTED)
set_target_properties(zstd::libzstd_static PROPERTIES IMPORTED_LOCATION "$lib/libzstd.a")
SHIM
  build=$(portable_cmake libchdr "$src" chdr-static -DBUILD_SHARED_LIBS=OFF -DWITH_SYSTEM_ZLIB=ON \
    -DWITH_SYSTEM_ZSTD=ON -Dzstd_DIR="$shim" -DCMAKE_C_FLAGS=-D_LARGEFILE64_SOURCE)
  mkdir -p "$DEPS_PREFIX/lib"
  chdr_merge_static "$DEPS_PREFIX/lib/libchdr.a" "$build"
  rm -rf "$DEPS_PREFIX/include/libchdr"
  mkdir -p "$DEPS_PREFIX/include/libchdr"
  cp "$src"/include/libchdr/*.h "$DEPS_PREFIX/include/libchdr/"
  windows_licence libchdr "$src/LICENSE.txt" "$src/debian/copyright"
}

# The Windows recipe's options, for the portable build.
portable_recipe_flac() {
  local src build options
  src=$(windows_unpack flac)
  mapfile -t options < <(flac_cmake_options)
  build=$(portable_cmake flac "$src" FLAC "${options[@]}")
  flac_install "$src" "$build"
}

# Tcl and Tk as Debian 11 built them (static libraries, their scripts of the
# same version), tkdnd's Debian 11 build, and the licences of what the sysroot
# links in.
portable_recipe_sysroot_libraries() {
  local sysroot="$DEPS_PREFIX/sysroot" lib="$DEPS_PREFIX/lib" multiarch=/usr/lib/x86_64-linux-gnu
  mkdir -p "$lib/pkgconfig"
  rm -rf "$lib/tcl8.6" "$lib/tk8.6" "$lib/tkdnd"
  cp -r "$sysroot/usr/share/tcltk/tcl8.6" "$sysroot/usr/share/tcltk/tk8.6" "$lib/"
  rm -f "$lib/tcl8.6/tclAppInit.c"
  local tkdnd
  tkdnd=$(find "$sysroot/usr/lib" -maxdepth 1 -type d -name 'tkdnd*' | head -n1)
  [ -n "$tkdnd" ] || { portable_note "the sysroot has no tkdnd"; return 1; }
  mkdir -p "$lib/tkdnd"
  cp "$tkdnd"/*.tcl "$tkdnd"/*.so "$lib/tkdnd/"
  # The static libraries are copied beside the others: pkg-config's -l flags
  # then find them before the sysroot's shared ones.
  cp "$sysroot$multiarch"/{libtcl8.6.a,libtclstub8.6.a,libtk8.6.a,libz.a} "$lib/"
  local version
  version=$(sed -n 's/^#define TCL_PATCH_LEVEL[[:space:]]*"\(.*\)"/\1/p' "$sysroot/usr/include/tcl8.6/tcl.h")
  cat >"$lib/pkgconfig/tcl.pc" <<PC
# Debian 11's static Tcl, with its zlib linked in too.
prefix=\${pcfiledir}/../..

Name: Tcl
Description: Tool Command Language (static)
Version: $version
Libs: -L\${prefix}/lib -ltcl8.6 -lz -ldl -lpthread -lm
Cflags: -I$sysroot/usr/include/tcl8.6
PC
  version=$(sed -n 's/^#define TK_PATCH_LEVEL[[:space:]]*"\(.*\)"/\1/p' "$sysroot/usr/include/tcl8.6/tk.h")
  cat >"$lib/pkgconfig/tk.pc" <<PC
# Debian 11's static Tk, which calls Tcl through the stub table Tk_Init fills;
# the X client libraries stay the desktop's own.
prefix=\${pcfiledir}/../..

Name: Tk
Description: Tk toolkit (static)
Version: $version
Requires: tcl >= 8.6
Libs: -L\${prefix}/lib -ltk8.6 -ltclstub8.6 -lXft -lfontconfig -lXss -lX11 -lm
Cflags: -I$sysroot/usr/include/tcl8.6
PC
  local name
  for name in tcl8.6 tk8.6 tkdnd zlib1g libbz2-1.0 liblzma5 libzstd1 libssl1.1; do
    windows_licence "$name" "$sysroot/usr/share/doc/$name/copyright"
  done
  # The compiler's runtime and libc++ are linked in too.
  windows_licence libc++ "$sysroot/usr/share/doc/libc++1-16/copyright"
  windows_licence libc++abi "$sysroot/usr/share/doc/libc++abi1-16/copyright"
  windows_licence gcc-runtime "$sysroot/usr/share/doc/gcc-10-base/copyright"
}

portable_build_missing() (
  set -euo pipefail
  shopt -s inherit_errexit
  local stamps="$DEPS_PREFIX/.stamps" package recipe function
  for recipe in icu boost1.74 googletest nlohmann-json3-dev flac; do
    # shellcheck source=/dev/null
    source "$DUDEDOZEZO_WINDOWS_DEPS_DIR/recipes/$recipe.sh"
  done
  mkdir -p "$stamps" "$DEPS_WORK"
  if [ ! -f "$stamps/sysroot" ]; then
    portable_note "unpacking Debian $DUDEDOZEZO_PORTABLE_SUITE's packages into the sysroot"
    portable_make_sysroot "$DEPS_PREFIX/sysroot"
    touch "$stamps/sysroot"
  fi
  portable_tools_env
  for package in sysroot-libraries "${DUDEDOZEZO_PORTABLE_SOURCES[@]}" "${DUDEDOZEZO_PORTABLE_HEADER_PACKAGES[@]}"; do
    [ -f "$stamps/$package" ] && continue
    local start=$SECONDS
    portable_note "building $package $(windows_version_of "$package")"
    function="portable_recipe_${package//[.-]/_}"
    declare -F "$function" >/dev/null || function="windows_recipe_${package//[.-]/_}"
    "$function"
    touch "$stamps/$package"
    portable_note "$package done in $((SECONDS - start)) s"
  done
  printf '%s\n' "$DEPS_INPUTS" >"$DEPS_PREFIX/versions.txt"
  [ -n "${DUDEDOZEZO_WINDOWS_KEEP_WORK:-}" ] || rm -rf "$DEPS_WORK"
)

# Configures the dist preset in a folder against the prefix in
# DUDEDOZEZO_PORTABLE_PREFIX; afresh when the folder was configured against
# another prefix, whose libraries its cache would otherwise keep.
portable_configure() {  # folder [cmake arguments...]
  local folder=$1 cached fresh=()
  shift
  cached=$(sed -n 's/^DUDEDOZEZO_PORTABLE_PREFIX:PATH=//p' "$folder/CMakeCache.txt" 2>/dev/null || true)
  [ -z "$cached" ] || [ "$cached" = "$DUDEDOZEZO_PORTABLE_PREFIX" ] || fresh=(--fresh)
  cmake --preset dist -B "$folder" "${fresh[@]}" "$@" >/dev/null
}

# Installs what is missing, builds what the prefix lacks, exports
# DUDEDOZEZO_PORTABLE_PREFIX and prints it. The helpers shared with the Windows
# build (downloads, unpacking, compiling, licences) work on DEPS_PREFIX and
# DEPS_WORK, which here name the portable prefix and its work folder.
portable_deps() {
  install_packages "${DUDEDOZEZO_PORTABLE_HOST_PACKAGES[@]}" || return 1
  windows_enable_deb_src || return 1
  local root lock status=0
  root=$(windows_cache_root)
  mkdir -p "$root"
  # The downloads folder is the Windows build's (scripts/lib/windows_deps.sh).
  exec {lock}>"$root/lock"
  flock "$lock"
  DEPS_INPUTS=$(portable_inputs) || { exec {lock}>&-; return 1; }
  exec {lock}>&-
  exec {lock}>"$root/portable.lock"
  flock "$lock"
  DEPS_PREFIX="$root/portable-$(sha256sum <<<"$DEPS_INPUTS" | cut -c1-12)"
  DEPS_WORK="$DEPS_PREFIX.work"
  if [ ! -f "$DEPS_PREFIX/versions.txt" ]; then
    portable_build_missing
    status=$?
  fi
  exec {lock}>&-
  [ "$status" -eq 0 ] || return "$status"
  export DUDEDOZEZO_PORTABLE_PREFIX="$DEPS_PREFIX"
  printf '%s\n' "$DUDEDOZEZO_PORTABLE_PREFIX"
}
