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
#                             archive (zip and 7z; needs z, bz2, lzma, bcrypt)
# zlib is Debian's own Windows build (libz-mingw-w64-dev), in the compiler's
# folder /usr/x86_64-w64-mingw32; its licence is copied into the prefix.
#     lib/tk_resources.o      Tk's cursors, dialogs and icon plus the manifest
#     lib/pkgconfig/          tcl.pc and tk.pc with the static flags and
#                             Windows libraries they need
#     lib/tcl8.6 lib/tk8.6 lib/tcl8
#                             trimmed script folders, found with no code by a
#                             program installed as bin/NAME.exe beside lib/
#     share/cmake/            nlohmann_json's package files
#     share/tk-resources/     tk_base.rc and its files, for a custom "tk" icon
#     share/licenses/<name>/  each library's licence
# Every library has its own stamp, so a second run builds nothing, and a new
# prefix starts as a copy of one made from some of the same inputs, so adding a
# library builds only that library.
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
# libarchive against the compression libraries before it.
DUDEDOZEZO_WINDOWS_SOURCES=(tcl8.6 tk8.6 openssl icu boost1.74 googletest bzip2 xz-utils libarchive)
# Header-only libraries come from Debian's binary package as they are.
DUDEDOZEZO_WINDOWS_HEADER_PACKAGES=(nlohmann-json3-dev)
# Packages whose versions decide what the compiled code is.
DUDEDOZEZO_WINDOWS_TOOLCHAIN=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix-runtime
  mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 libz-mingw-w64-dev
)
# Raised whenever a recipe below changes what it produces, so that every
# machine rebuilds instead of trusting a prefix made the old way.
DUDEDOZEZO_WINDOWS_RECIPE=2

# shellcheck source=scripts/lib/packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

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

# Reads deb822 sources. With mode=list, prints a deb-src stanza for every
# enabled deb stanza of the machine's own suites; with mode=check, prints "yes"
# when such a deb-src stanza already exists.
# shellcheck disable=SC2016
WINDOWS_DEB822_AWK='
function flush() {
  if (enabled != "no" && own) {
    if (mode == "check" && types ~ /(^|[ \t])deb-src($|[ \t])/) found = 1
    if (mode == "list" && types ~ /(^|[ \t])deb($|[ \t])/) {
      printf "%sTypes: deb-src\n%s", (printed ? "\n" : ""), body
      printed = 1
    }
  }
  types = ""; body = ""; enabled = ""; own = 0
}
FNR == 1 { flush() }
/^[ \t]*$/ { flush(); next }
/^#/ { next }
/^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0; next }
/^Enabled:/ { enabled = tolower($2); body = body $0 "\n"; next }
/^Suites:/ {
  for (i = 2; i <= NF; i++) if ($i == codename || index($i, codename "-") == 1) own = 1
  body = body $0 "\n"; next
}
{ body = body $0 "\n" }
END { flush(); if (mode == "check" && found) print "yes" }
'

# apt-get source needs deb-src entries; the machine lists only binary ones.
windows_enable_deb_src() {
  local codename files=() list=/etc/apt/sources.list.d/dudedozezo-deb-src.sources
  codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || { windows_note "no VERSION_CODENAME in /etc/os-release"; return 1; }
  shopt -s nullglob
  files=(/etc/apt/sources.list.d/*.sources)
  shopt -u nullglob
  local have=""
  [ ${#files[@]} -gt 0 ] && have=$(awk -v mode=check -v codename="$codename" "$WINDOWS_DEB822_AWK" "${files[@]}")
  if [ -z "$have" ] && grep -qsE "^[[:space:]]*deb-src[[:space:]].*[[:space:]]$codename([[:space:]]|$)" \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list; then
    have=yes
  fi
  if [ -z "$have" ]; then
    local stanzas=""
    [ ${#files[@]} -gt 0 ] && stanzas=$(awk -v mode=list -v codename="$codename" "$WINDOWS_DEB822_AWK" "${files[@]}")
    if [ -n "$stanzas" ]; then
      windows_note "adding deb-src entries for $codename in $list"
      printf '%s\n' "$stanzas" | windows_sudo tee "$list" >/dev/null
    else
      # One-line sources: the same entries as deb-src lines.
      list=/etc/apt/sources.list.d/dudedozezo-deb-src.list
      local lines
      lines=$(grep -hsE "^[[:space:]]*deb[[:space:]].*[[:space:]]$codename(-[a-z]+)?([[:space:]]|$)" \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /')
      [ -n "$lines" ] || { windows_note "no deb entry for $codename to mirror as deb-src"; return 1; }
      windows_note "adding deb-src entries for $codename in $list"
      printf '%s\n' "$lines" | windows_sudo tee "$list" >/dev/null
    fi
    windows_sudo apt-get update -qq
  elif [ -z "$(apt-cache showsrc --only-source "${DUDEDOZEZO_WINDOWS_SOURCES[0]}" 2>/dev/null)" ]; then
    windows_sudo apt-get update -qq
  fi
}

windows_install() {
  # One query for all: this runs on every call, and usually finds everything.
  local missing
  missing=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${DUDEDOZEZO_WINDOWS_PACKAGES[@]}" 2>/dev/null |
    awk 'NR == FNR { if ($2 == "installed") have[$1] = 1; next } !($1 in have)' - \
      <(printf '%s\n' "${DUDEDOZEZO_WINDOWS_PACKAGES[@]}") || true)
  if [ -n "$missing" ]; then
    # shellcheck disable=SC2086
    install_packages $missing || return 1
  fi
  windows_enable_deb_src
}

# Versions the archive lists for a source (kind=source) or binary (kind=binary)
# package, newest first.
windows_listed_versions() {  # kind package
  local versions v sorted=()
  if [ "$1" = source ]; then
    versions=$(apt-cache showsrc --only-source "$2" 2>/dev/null | awk '/^Version:/ { print $2 }')
  else
    versions=$(apt-cache madison "$2" 2>/dev/null | awk -F'|' '{ gsub(/ /, "", $2); print $2 }')
  fi
  for v in $(printf '%s\n' "$versions" | sort -u); do
    local i=${#sorted[@]}
    sorted+=("$v")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "${sorted[i - 1]}" lt "$v"; do
      sorted[i]=${sorted[i - 1]}
      i=$((i - 1))
    done
    sorted[i]=$v
  done
  printf '%s\n' "${sorted[@]}"
}

# Prints the newest version of a package whose files the archive really
# serves, downloading them into the downloads folder the first time. The
# archive's index can list a version before (or after) its files are there,
# so older listed versions are tried in turn. The answer is remembered against
# the newest listed version: later runs ask the network nothing.
windows_resolve() {  # kind package
  local kind=$1 package=$2 downloads newest record v
  downloads="$(windows_cache_root)/downloads"
  mkdir -p "$downloads"
  newest=$(windows_listed_versions "$kind" "$package" | head -n1)
  [ -n "$newest" ] || { windows_note "apt knows no $kind package $package"; return 1; }
  record="$downloads/$package.resolved"
  if [ -f "$record" ] && [ "$(cut -d' ' -f1 "$record")" = "$newest" ]; then
    v=$(cut -d' ' -f2 "$record")
    if windows_downloaded "$kind" "$package" "$v"; then
      printf '%s\n' "$v"
      return 0
    fi
  fi
  for v in $(windows_listed_versions "$kind" "$package"); do
    if windows_download "$kind" "$package" "$v"; then
      printf '%s %s\n' "$newest" "$v" >"$record"
      printf '%s\n' "$v"
      return 0
    fi
    windows_note "$package $v is listed but its files are not served; trying an older version"
  done
  windows_note "no listed version of $package could be downloaded"
  return 1
}

windows_file_version() {  # version without its epoch, as in file names
  printf '%s\n' "${1#*:}"
}

windows_downloaded() {  # kind package version
  local v downloads
  v=$(windows_file_version "$3")
  downloads="$(windows_cache_root)/downloads"
  if [ "$1" = source ]; then
    [ -f "$downloads/$2_$v.dsc" ] && [ -f "$downloads/$2_$v.complete" ]
  else
    compgen -G "$downloads/$2_${v}_*.deb" >/dev/null
  fi
}

windows_download() {  # kind package version
  local downloads v
  downloads="$(windows_cache_root)/downloads"
  v=$(windows_file_version "$3")
  if [ "$1" = source ]; then
    if (cd "$downloads" && apt-get source --download-only -qq "$2=$3" >/dev/null 2>&1); then
      touch "$downloads/$2_$v.complete"
      return 0
    fi
    # A half-fetched version only wastes space. (Asked from another folder:
    # apt leaves out the files it finds in the current one.)
    local file
    for file in $(cd / && apt-get source --print-uris -qq "$2=$3" 2>/dev/null |
      awk -F"'" 'NF > 2 { split($3, f, " "); print f[1] }'); do
      rm -f "$downloads/$file"
    done
    return 1
  fi
  (cd "$downloads" && apt-get download -qq "$2=$3" >/dev/null 2>&1)
}

# Versions of every input, one "package version" a line; the prefix's key is
# their digest, so a changed source or compiler gets a fresh prefix.
windows_inputs() {
  local package version
  for package in "${DUDEDOZEZO_WINDOWS_SOURCES[@]}"; do
    version=$(windows_resolve source "$package") || return 1
    printf '%s %s\n' "$package" "$version"
  done
  for package in "${DUDEDOZEZO_WINDOWS_HEADER_PACKAGES[@]}"; do
    version=$(windows_resolve binary "$package") || return 1
    printf '%s %s\n' "$package" "$version"
  done
  dpkg-query -W -f='${Package} ${Version}\n' "${DUDEDOZEZO_WINDOWS_TOOLCHAIN[@]}" || return 1
  printf 'recipe %s\n' "$DUDEDOZEZO_WINDOWS_RECIPE"
}

windows_version_of() {  # package; reads $WINDOWS_INPUTS
  awk -v p="$1" '$1 == p { print $2 }' <<<"$WINDOWS_INPUTS"
}

windows_log() {  # log command...: runs quietly, shows the log's end when it fails
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    windows_note "failed: $*"
    windows_note "full log: $log"
    return 1
  fi
}

# Unpacks a downloaded source package (Debian's patches applied) under the
# work folder and prints the folder it made.
windows_unpack() {  # package
  local package=$1 v dir
  v=$(windows_file_version "$(windows_version_of "$package")")
  dir="$WINDOWS_WORK/src/$package"
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"
    mkdir -p "$WINDOWS_WORK/src"
    windows_log "$WINDOWS_WORK/unpack.log" \
      dpkg-source --no-check -x "$(windows_cache_root)/downloads/${package}_$v.dsc" "$dir" || return 1
    touch "$dir/.unpacked"
  fi
  printf '%s\n' "$dir"
}

windows_licence() {  # name files...
  local name=$1
  shift
  mkdir -p "$WINDOWS_PREFIX/share/licenses/$name"
  cp "$@" "$WINDOWS_PREFIX/share/licenses/$name/"
}

windows_jobs() { printf '%s\n' "${DUDEDOZEZO_JOBS:-$(nproc)}"; }

# The cross compilers and tools, for configure scripts and Makefiles.
windows_tools_env() {
  export CC="$DUDEDOZEZO_WINDOWS_HOST-gcc-posix" CXX="$DUDEDOZEZO_WINDOWS_HOST-g++-posix"
  export AR="$DUDEDOZEZO_WINDOWS_HOST-ar" RANLIB="$DUDEDOZEZO_WINDOWS_HOST-ranlib"
  export RC="$DUDEDOZEZO_WINDOWS_HOST-windres" WINDRES="$DUDEDOZEZO_WINDOWS_HOST-windres"
  export STRIP="$DUDEDOZEZO_WINDOWS_HOST-strip" NM="$DUDEDOZEZO_WINDOWS_HOST-nm"
  unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
}

# Compiles sources in parallel into objects under a folder, then archives them.
windows_archive() {  # archive objdir compiler flags... -- sources...
  local archive=$1 objdir=$2 compiler=$3 flags=()
  shift 3
  while [ "$1" != -- ]; do flags+=("$1"); shift; done
  shift
  mkdir -p "$objdir"
  # shellcheck disable=SC2016
  printf '%s\n' "$@" | awk '{ n = $0; sub(/.*\//, "", n); sub(/\.[^.]*$/, "", n); print $0 "\t" n ".o" }' |
    (cd "$objdir" && xargs -P "$(windows_jobs)" -d '\n' -I{} sh -c '
        line=$1; compiler=$2; shift 2
        src=${line%%	*}; obj=${line#*	}
        "$compiler" "$@" -c "$src" -o "$obj" || { echo "failed: $src" >&2; exit 255; }
      ' sh {} "$compiler" "${flags[@]}") || return 1
  rm -f "$archive"
  (cd "$objdir" && find . -name '*.o' -print0 | sort -z | xargs -0 "$AR" rcs "$archive")
}

# No library is installed with "make install", so no configure script is given
# the prefix: what they would compile in is a path on the building machine.

# Tcl's Windows configure, run in the work folder; Tk's build needs it too.
windows_configure_tcl() {
  local src build
  src=$(windows_unpack tcl8.6) || return 1
  build="$WINDOWS_WORK/tcl-build"
  if [ ! -f "$build/tclConfig.sh" ]; then
    mkdir -p "$build"
    (cd "$build" && windows_log "$WINDOWS_WORK/tcl.log" "$src/win/configure" \
      --host="$DUDEDOZEZO_WINDOWS_HOST" --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE 2>/dev/null)" \
      --disable-shared --enable-64bit --enable-threads) || return 1
  fi
  printf '%s\n' "$build"
}

# Encodings kept: the ANSI and OEM code pages Windows reports as the system
# encoding in the common locales. Tcl builds utf-8, utf-16 and iso8859-1 in.
WINDOWS_TCL_ENCODINGS=(ascii cp437 cp850 cp852 cp866 cp874 cp1250 cp1251 cp1252 cp1253 cp1254
  cp1255 cp1256 cp1257 cp1258 cp932 cp936 cp949 cp950 iso8859-1 iso8859-15)

windows_build_tcl() {
  local src build lib="$WINDOWS_PREFIX/lib" e
  src=$(windows_unpack tcl8.6)
  build=$(windows_configure_tcl)
  (cd "$build" && windows_log "$WINDOWS_WORK/tcl.log" make -j"$(windows_jobs)" libtcl86.a libtclstub86.a)
  mkdir -p "$lib" "$WINDOWS_PREFIX/include"
  cp "$build/libtcl86.a" "$build/libtclstub86.a" "$lib/"
  cp "$src"/generic/{tcl.h,tclDecls.h,tclPlatDecls.h,tclOO.h,tclOODecls.h,tclTomMath.h,tclTomMathDecls.h} \
    "$WINDOWS_PREFIX/include/"
  # Scripts without time zones, translations or the rarely used packages.
  rm -rf "$lib/tcl8.6" "$lib/tcl8"
  mkdir -p "$lib/tcl8.6/encoding" "$lib/tcl8/8.5"
  cp "$src"/library/*.tcl "$src/library/tclIndex" "$lib/tcl8.6/"
  for e in "${WINDOWS_TCL_ENCODINGS[@]}"; do cp "$src/library/encoding/$e.enc" "$lib/tcl8.6/encoding/"; done
  local msgcat
  msgcat=$(sed -n 's/^package provide msgcat \([0-9.]*\).*/\1/p' "$src/library/msgcat/msgcat.tcl")
  cp "$src/library/msgcat/msgcat.tcl" "$lib/tcl8/8.5/msgcat-$msgcat.tm"
  local version  # (win/configure's tclConfig.sh gets the patch level wrong)
  version=$(sed -n 's/^#define TCL_PATCH_LEVEL[[:space:]]*"\(.*\)"/\1/p' "$src/generic/tcl.h")
  mkdir -p "$lib/pkgconfig"
  cat >"$lib/pkgconfig/tcl.pc" <<EOF
# Static Tcl for $DUDEDOZEZO_WINDOWS_HOST; STATIC_BUILD keeps tcl.h from importing from a DLL.
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Tcl
Description: Tool Command Language (static)
Version: $version
Libs: -L\${libdir} -ltcl86 -lnetapi32 -lkernel32 -luser32 -ladvapi32 -luserenv -lws2_32
Cflags: -I\${includedir} -DSTATIC_BUILD
EOF
  windows_licence tcl "$src/license.terms" "$src/debian/copyright"
}

# The manifest a Tk program needs: version 6 common controls (the native ttk
# themes) and awareness of the screen's scale.
WINDOWS_MANIFEST='<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"
          xmlns:asmv3="urn:schemas-microsoft-com:asm.v3">
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
      <supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>
      <supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>
      <supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>
    </application>
  </compatibility>
  <asmv3:application>
    <asmv3:windowsSettings xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">
      <dpiAware>true</dpiAware>
    </asmv3:windowsSettings>
  </asmv3:application>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
                        processorArchitecture="amd64" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
</assembly>'

windows_build_tk() {
  local src tcl_build build lib="$WINDOWS_PREFIX/lib"
  tcl_build=$(windows_configure_tcl)
  src=$(windows_unpack tk8.6)
  build="$WINDOWS_WORK/tk-build"
  mkdir -p "$build"
  (cd "$build" && windows_log "$WINDOWS_WORK/tk.log" "$src/win/configure" \
    --host="$DUDEDOZEZO_WINDOWS_HOST" --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE 2>/dev/null)" \
    --disable-shared --enable-64bit --enable-threads --with-tcl="$tcl_build")
  (cd "$build" && windows_log "$WINDOWS_WORK/tk.log" make -j"$(windows_jobs)" libtk86.a libtkstub86.a)
  mkdir -p "$lib" "$WINDOWS_PREFIX/include/X11"
  cp "$build/libtk86.a" "$build/libtkstub86.a" "$lib/"
  cp "$src"/generic/{tk.h,tkDecls.h,tkPlatDecls.h,tkIntXlibDecls.h} "$WINDOWS_PREFIX/include/"
  cp "$src"/xlib/X11/*.h "$WINDOWS_PREFIX/include/X11/"
  # A static Tk finds its cursors, its dialogs and the "tk" icon among the
  # program's own resources; without them cursor names fail.
  local rc="$WINDOWS_PREFIX/share/tk-resources"
  rm -rf "$rc"
  mkdir -p "$rc"
  cp "$src"/win/rc/{tk_base.rc,tk.ico,buttons.bmp} "$src"/win/rc/cursor*.cur "$rc/"
  printf '%s\n' "$WINDOWS_MANIFEST" >"$rc/program.manifest"
  cat >"$rc/tk_resources.rc" <<'EOF'
// Tk's base resources and the program's manifest, linked into every Tk program.
#include "tk_base.rc"
1 24 "program.manifest"
EOF
  (cd "$rc" && windows_log "$WINDOWS_WORK/tk.log" "$RC" --include-dir="$rc" --include-dir="$src/generic" \
    -i tk_resources.rc -o "$lib/tk_resources.o")
  # Scripts without demos, images or translations.
  rm -rf "$lib/tk8.6"
  mkdir -p "$lib/tk8.6/ttk"
  cp "$src"/library/*.tcl "$src/library/tclIndex" "$lib/tk8.6/"
  cp "$src"/library/ttk/*.tcl "$lib/tk8.6/ttk/"
  local version
  version=$(sed -n 's/^#define TK_PATCH_LEVEL[[:space:]]*"\(.*\)"/\1/p' "$src/generic/tk.h")
  cat >"$lib/pkgconfig/tk.pc" <<EOF
# Static Tk for $DUDEDOZEZO_WINDOWS_HOST. Tk calls Tcl through the stub table
# that Tk_Init fills, so it needs tclstub86; tk_resources.o carries the
# resources Tk loads from the program (cursors, dialogs, icon, manifest).
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Tk
Description: Tk toolkit (static)
Version: $version
Requires: tcl >= 8.6
Libs: \${libdir}/tk_resources.o -L\${libdir} -ltk86 -ltclstub86 -lgdi32 -lcomdlg32 -limm32 -lcomctl32 -lshell32 -luuid -lole32 -loleaut32
Cflags: -I\${includedir} -DSTATIC_BUILD
EOF
  windows_licence tk "$src/license.terms" "$src/debian/copyright"
}

windows_build_openssl() {
  local src
  src=$(windows_unpack openssl)
  # Only libcrypto; no configuration file is read at start, so no folder on
  # the user's machine can change what the program's digests do.
  (cd "$src" && windows_log "$WINDOWS_WORK/openssl.log" ./Configure mingw64 \
    no-shared no-module no-dso no-engine no-tests no-autoload-config)
  (cd "$src" && windows_log "$WINDOWS_WORK/openssl.log" make -j"$(windows_jobs)" build_generated)
  (cd "$src" && windows_log "$WINDOWS_WORK/openssl.log" make -j"$(windows_jobs)" libcrypto.a)
  mkdir -p "$WINDOWS_PREFIX/lib" "$WINDOWS_PREFIX/include"
  cp "$src/libcrypto.a" "$WINDOWS_PREFIX/lib/"
  rm -rf "$WINDOWS_PREFIX/include/openssl"
  cp -r "$src/include/openssl" "$WINDOWS_PREFIX/include/"
  rm -f "$WINDOWS_PREFIX"/include/openssl/*.in
  windows_licence openssl "$src/LICENSE.txt" "$src/debian/copyright"
}

# ICU's common library compiled straight from its source list: the character
# properties and case folding it carries are compiled in, so the data library
# is ICU's stub and no host build of ICU's data tools is needed.
windows_build_icu() {
  local src sources=() f
  src=$(windows_unpack icu)/source
  while read -r f; do [ -n "$f" ] && sources+=("$src/common/$f"); done <"$src/common/sources.txt"
  local flags=(-std=c++17 -O2 -DNDEBUG -DU_COMMON_IMPLEMENTATION -DU_STATIC_IMPLEMENTATION
    -DU_ATTRIBUTE_DEPRECATED= -DWINVER=0x0601 -D_WIN32_WINNT=0x0601 -I"$src/common")
  windows_log "$WINDOWS_WORK/icu.log" windows_archive "$WINDOWS_WORK/libicuuc.a" "$WINDOWS_WORK/icu-uc" \
    "$CXX" "${flags[@]}" -- "${sources[@]}"
  windows_log "$WINDOWS_WORK/icu.log" windows_archive "$WINDOWS_WORK/libicudt.a" "$WINDOWS_WORK/icu-dt" \
    "$CXX" "${flags[@]}" -- "$src/stubdata/stubdata.cpp"
  mkdir -p "$WINDOWS_PREFIX/lib" "$WINDOWS_PREFIX/include"
  cp "$WINDOWS_WORK/libicuuc.a" "$WINDOWS_WORK/libicudt.a" "$WINDOWS_PREFIX/lib/"
  rm -rf "$WINDOWS_PREFIX/include/unicode"
  cp -r "$src/common/unicode" "$WINDOWS_PREFIX/include/"
  # Only static libraries live here: make that the headers' default, so no
  # program that includes them can ask for DLL imports by forgetting a define.
  sed -i 's|^#define _PLATFORM_H$|&\n\n/* This ICU is a static library only. */\n#ifndef U_STATIC_IMPLEMENTATION\n#define U_STATIC_IMPLEMENTATION\n#endif|' \
    "$WINDOWS_PREFIX/include/unicode/platform.h"
  grep -q '^#define U_STATIC_IMPLEMENTATION$' "$WINDOWS_PREFIX/include/unicode/platform.h" ||
    { windows_note "could not make ICU's headers default to static linking"; return 1; }
  windows_licence icu "$src/../LICENSE" "$src/../debian/copyright"
}

# Debian's Boost source keeps each library's headers in libs/*/include; they
# are gathered into one include/boost tree.
windows_build_boost() {
  local src dir
  src=$(windows_unpack boost1.74)
  rm -rf "$WINDOWS_PREFIX/include/boost"
  mkdir -p "$WINDOWS_PREFIX/include" "$WINDOWS_PREFIX/lib"
  for dir in "$src"/libs/*/include/boost "$src"/libs/*/*/include/boost; do
    [ -d "$dir" ] || continue
    cp -r "$dir" "$WINDOWS_PREFIX/include/"
  done
  windows_log "$WINDOWS_WORK/boost.log" windows_archive "$WINDOWS_WORK/libboost_program_options.a" \
    "$WINDOWS_WORK/boost-po" "$CXX" -std=c++17 -O2 -DNDEBUG -I"$WINDOWS_PREFIX/include" -- \
    "$src"/libs/program_options/src/*.cpp
  cp "$WINDOWS_WORK/libboost_program_options.a" "$WINDOWS_PREFIX/lib/"
  windows_licence boost "$src/LICENSE_1_0.txt" "$src/debian/copyright"
}

windows_build_googletest() {
  local src
  src=$(windows_unpack googletest)
  local flags=(-std=c++17 -O2 -DNDEBUG -I"$src/googletest/include" -I"$src/googletest"
    -I"$src/googlemock/include" -I"$src/googlemock")
  local name
  for name in gtest gtest_main gmock gmock_main; do
    local source
    case $name in
      gtest) source=$src/googletest/src/gtest-all.cc ;;
      gtest_main) source=$src/googletest/src/gtest_main.cc ;;
      gmock) source=$src/googlemock/src/gmock-all.cc ;;
      gmock_main) source=$src/googlemock/src/gmock_main.cc ;;
    esac
    windows_log "$WINDOWS_WORK/googletest.log" windows_archive "$WINDOWS_WORK/lib$name.a" \
      "$WINDOWS_WORK/$name" "$CXX" "${flags[@]}" -- "$source"
  done
  mkdir -p "$WINDOWS_PREFIX/lib" "$WINDOWS_PREFIX/include"
  cp "$WINDOWS_WORK"/lib{gtest,gtest_main,gmock,gmock_main}.a "$WINDOWS_PREFIX/lib/"
  rm -rf "$WINDOWS_PREFIX/include/gtest" "$WINDOWS_PREFIX/include/gmock"
  cp -r "$src/googletest/include/gtest" "$src/googlemock/include/gmock" "$WINDOWS_PREFIX/include/"
  windows_licence googletest "$src/LICENSE" "$src/debian/copyright"
}

# zlib (Debian's libz-mingw-w64-dev), bzip2 and liblzma are libarchive's deflate
# (zip), bzip2 (zip, 7z) and LZMA/LZMA2 (7z) codecs. bzip2 is a handful of files.
WINDOWS_ZLIB_LIBRARY=/usr/$DUDEDOZEZO_WINDOWS_HOST/lib/libz.a

windows_build_bzip2() {
  local src
  src=$(windows_unpack bzip2)
  windows_log "$WINDOWS_WORK/bzip2.log" windows_archive "$WINDOWS_WORK/libbz2.a" "$WINDOWS_WORK/bzip2" \
    "$CC" -O2 -DNDEBUG -- "$src"/{blocksort,huffman,crctable,randtable,compress,decompress,bzlib}.c
  mkdir -p "$WINDOWS_PREFIX/lib" "$WINDOWS_PREFIX/include"
  cp "$WINDOWS_WORK/libbz2.a" "$WINDOWS_PREFIX/lib/"
  cp "$src/bzlib.h" "$WINDOWS_PREFIX/include/"
  windows_licence bzip2 "$src/LICENSE" "$src/debian/copyright"
}

# liblzma alone, with Windows' own threads. Its header declares no DLL imports
# for GCC, so it needs no define.
windows_build_xz_utils() {
  local src build="$WINDOWS_WORK/xz-build"
  src=$(windows_unpack xz-utils)
  mkdir -p "$build"
  (cd "$build" && windows_log "$WINDOWS_WORK/xz-utils.log" "$src/configure" \
    --host="$DUDEDOZEZO_WINDOWS_HOST" --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE 2>/dev/null)" \
    --disable-shared --enable-static --enable-threads=vista --disable-xz --disable-xzdec \
    --disable-lzmadec --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls)
  (cd "$build/src/liblzma" && windows_log "$WINDOWS_WORK/xz-utils.log" make -j"$(windows_jobs)" liblzma.la)
  mkdir -p "$WINDOWS_PREFIX/lib" "$WINDOWS_PREFIX/include/lzma"
  cp "$build/src/liblzma/.libs/liblzma.a" "$WINDOWS_PREFIX/lib/"
  cp "$src/src/liblzma/api/lzma.h" "$WINDOWS_PREFIX/include/"
  cp "$src"/src/liblzma/api/lzma/*.h "$WINDOWS_PREFIX/include/lzma/"
  windows_licence xz-utils "$src/COPYING" "$src/debian/copyright"
}

# The library only, reading and writing through zlib, bzip2 and liblzma and
# Windows' CNG for encrypted zip entries; no other codec, crypto, regex or XML
# library. CNG's header is looked for as "Bcrypt.h", which mingw-w64 spells in
# lower case, so the check is corrected. Whether zlib uses the WINAPI calling
# convention (it does not) is asked by running a program, which crashes CMake
# 3.25 when cross-compiling, so the answer is given.
windows_build_libarchive() {
  local src build="$WINDOWS_WORK/libarchive-build" header
  src=$(windows_unpack libarchive)
  sed -i 's/"Bcrypt\.h"/"bcrypt.h"/' "$src/CMakeLists.txt"
  local option off=()
  for option in TAR CPIO CAT TEST INSTALL ACL XATTR ICONV OPENSSL NETTLE MBEDTLS LIBB2 LZ4 LZO ZSTD \
    LIBXML2 EXPAT PCREPOSIX LIBGCC WERROR; do
    off+=("-DENABLE_$option=OFF")
  done
  rm -rf "$build"
  windows_log "$WINDOWS_WORK/libarchive.log" cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_RC_COMPILER="$RC" \
    -DCMAKE_AR="$(command -v "$AR")" -DCMAKE_RANLIB="$(command -v "$RANLIB")" \
    -DCMAKE_FIND_ROOT_PATH="$WINDOWS_PREFIX;/usr/$DUDEDOZEZO_WINDOWS_HOST" \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DWINDOWS_VERSION=WIN7 -DPOSIX_REGEX_LIB=NONE -Wno-dev "${off[@]}" \
    -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_CNG=ON \
    -DZLIB_INCLUDE_DIR="/usr/$DUDEDOZEZO_WINDOWS_HOST/include" -DZLIB_LIBRARY="$WINDOWS_ZLIB_LIBRARY" \
    -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB="$WINDOWS_ZLIB_LIBRARY"
  local need
  for need in '#define HAVE_ZLIB_H 1' '#define HAVE_BZLIB_H 1' '#define HAVE_LZMA_H 1' '#define HAVE_BCRYPT_H 1' \
    '#define HAVE_WINCRYPT_H 1'; do
    grep -qxF "$need" "$build/config.h" ||
      { windows_note "libarchive's configuration lacks '$need'"; return 1; }
  done
  windows_log "$WINDOWS_WORK/libarchive.log" cmake --build "$build" -j"$(windows_jobs)" --target archive_static
  mkdir -p "$WINDOWS_PREFIX/lib" "$WINDOWS_PREFIX/include"
  cp "$build/libarchive/libarchive_static.a" "$WINDOWS_PREFIX/lib/libarchive.a"
  # Only the static library lives here: make that the headers' default, as
  # with ICU, so no program can ask for DLL imports by forgetting the define.
  for header in archive.h archive_entry.h; do
    cp "$src/libarchive/$header" "$WINDOWS_PREFIX/include/"
    sed -i 's|^#define\t\(ARCHIVE_\(ENTRY_\)\?H_INCLUDED\)$|&\n\n/* This libarchive is a static library only. */\n#ifndef LIBARCHIVE_STATIC\n#define LIBARCHIVE_STATIC\n#endif|' \
      "$WINDOWS_PREFIX/include/$header"
    grep -q '^#define LIBARCHIVE_STATIC$' "$WINDOWS_PREFIX/include/$header" ||
      { windows_note "could not make libarchive's $header default to static linking"; return 1; }
  done
  windows_licence libarchive "$src/COPYING" "$src/debian/copyright"
}

windows_build_nlohmann_json() {
  local deb root="$WINDOWS_WORK/nlohmann-json3-dev"
  deb=$(compgen -G "$(windows_cache_root)/downloads/nlohmann-json3-dev_$(windows_file_version \
    "$(windows_version_of nlohmann-json3-dev)")_*.deb" | head -n1)
  rm -rf "$root"
  dpkg-deb -x "$deb" "$root"
  mkdir -p "$WINDOWS_PREFIX/include" "$WINDOWS_PREFIX/share/cmake"
  rm -rf "$WINDOWS_PREFIX/include/nlohmann" "$WINDOWS_PREFIX/share/cmake/nlohmann_json"
  cp -r "$root/usr/include/nlohmann" "$WINDOWS_PREFIX/include/"
  cp -r "$root/usr/share/cmake/nlohmann_json" "$WINDOWS_PREFIX/share/cmake/"
  windows_licence nlohmann-json "$root/usr/share/doc/nlohmann-json3-dev/copyright"
}

# The compiler's own runtime is linked in statically, so its licences travel too.
windows_runtime_licences() {
  windows_licence gcc-runtime /usr/share/doc/gcc-mingw-w64-base/copyright
  windows_licence mingw-w64-runtime /usr/share/doc/mingw-w64-common/copyright
  windows_licence zlib /usr/share/doc/libz-mingw-w64-dev/copyright
}

# windows_inputs, remembered until apt's lists or the installed packages change.
windows_inputs_cached() {
  local memo signature
  memo="$(windows_cache_root)/inputs"
  signature=$(stat -c '%Y %s' /var/lib/apt/lists /var/lib/dpkg/status 2>/dev/null | tr '\n' ' ')
  signature="$signature$DUDEDOZEZO_WINDOWS_RECIPE ${DUDEDOZEZO_WINDOWS_SOURCES[*]} ${DUDEDOZEZO_WINDOWS_HEADER_PACKAGES[*]}"
  if [ -f "$memo" ] && [ "$(head -n1 "$memo")" = "$signature" ]; then
    tail -n +2 "$memo"
    return 0
  fi
  local inputs
  inputs=$(windows_inputs) || return 1
  mkdir -p "$(dirname "$memo")"
  printf '%s\n%s\n' "$signature" "$inputs" >"$memo"
  printf '%s\n' "$inputs"
}

windows_prefix_of() {  # inputs
  printf '%s/mingw64-%s\n' "$(windows_cache_root)" "$(sha256sum <<<"$1" | cut -c1-12)"
}

# Prints the prefix for the current sources and compiler, built or not.
windows_prefix() {
  local inputs
  inputs=$(windows_inputs_cached) || return 1
  windows_prefix_of "$inputs"
}

# The build function of each package.
windows_builder() {  # package
  case $1 in
    tcl8.6) echo windows_build_tcl ;;
    tk8.6) echo windows_build_tk ;;
    boost1.74) echo windows_build_boost ;;
    xz-utils) echo windows_build_xz_utils ;;
    nlohmann-json3-dev) echo windows_build_nlohmann_json ;;
    *) echo "windows_build_$1" ;;
  esac
}

# A new prefix starts as a copy of the fullest finished one made from some of
# the same inputs (the same versions, compiler and recipe, and nothing else):
# its stamps then leave only the libraries it lacks to build.
windows_seed_prefix() {
  [ -e "$WINDOWS_PREFIX" ] && return 0
  local versions dir best="" best_lines=0 lines
  for versions in "$(windows_cache_root)"/mingw64-*/versions.txt; do
    [ -f "$versions" ] || continue
    dir=$(dirname "$versions")
    case ${dir##*/} in *.*) continue ;; esac  # a copy in progress or a work folder
    grep -qvxF -f <(printf '%s\n' "$WINDOWS_INPUTS") "$versions" && continue
    lines=$(wc -l <"$versions")
    if [ "$lines" -gt "$best_lines" ]; then
      best=$dir
      best_lines=$lines
    fi
  done
  [ -n "$best" ] || return 0
  windows_note "starting from the libraries already built in $best"
  rm -rf "$WINDOWS_PREFIX.seed"
  cp -a "$best" "$WINDOWS_PREFIX.seed" && mv "$WINDOWS_PREFIX.seed" "$WINDOWS_PREFIX"
}

# Builds what the prefix lacks, in a subshell: the cross tools' variables and
# the folder changes stay there. Call it as a plain command, never as part of
# a condition (bash would then ignore errexit inside).
windows_build_missing() (
  set -euo pipefail
  shopt -s inherit_errexit
  local stamps="$WINDOWS_PREFIX/.stamps" package built=0
  mkdir -p "$stamps"
  windows_tools_env
  for package in "${DUDEDOZEZO_WINDOWS_SOURCES[@]}" "${DUDEDOZEZO_WINDOWS_HEADER_PACKAGES[@]}"; do
    [ -f "$stamps/$package" ] && continue
    local start=$SECONDS
    windows_note "building $package $(windows_version_of "$package")"
    mkdir -p "$WINDOWS_WORK"
    "$(windows_builder "$package")"
    windows_version_of "$package" >"$stamps/$package"
    windows_note "$package done in $((SECONDS - start)) s"
    built=1
  done
  if [ ! -f "$stamps/runtime-licences" ]; then
    windows_runtime_licences
    touch "$stamps/runtime-licences"
  fi
  printf '%s\n' "$WINDOWS_INPUTS" >"$WINDOWS_PREFIX/versions.txt"
  if [ "$built" = 1 ] && [ -z "${DUDEDOZEZO_WINDOWS_KEEP_WORK:-}" ]; then rm -rf "$WINDOWS_WORK"; fi
)

# Installs what is missing, builds what the prefix lacks, exports
# DUDEDOZEZO_WINDOWS_PREFIX and prints it.
windows_deps() {
  windows_install || return 1
  local root lock status=0
  root=$(windows_cache_root)
  mkdir -p "$root"
  # One run at a time per cache (downloads and builds): engineers share machines.
  exec {lock}>"$root/lock"
  flock "$lock"
  WINDOWS_INPUTS=$(windows_inputs_cached) || { exec {lock}>&-; return 1; }
  WINDOWS_PREFIX=$(windows_prefix_of "$WINDOWS_INPUTS")
  WINDOWS_WORK="$WINDOWS_PREFIX.work"
  windows_seed_prefix || { exec {lock}>&-; return 1; }
  windows_build_missing
  status=$?
  exec {lock}>&-
  [ "$status" -eq 0 ] || return "$status"
  export DUDEDOZEZO_WINDOWS_PREFIX="$WINDOWS_PREFIX"
  printf '%s\n' "$DUDEDOZEZO_WINDOWS_PREFIX"
}
