# shellcheck shell=bash
# Tcl: the static library, its stub library, headers and a trimmed script folder.

# Tcl's Windows configure, run in the work folder; Tk's build needs it too.
windows_configure_tcl() {
  local src build
  src=$(windows_unpack tcl8.6) || return 1
  build="$DEPS_WORK/tcl-build"
  if [ ! -f "$build/tclConfig.sh" ]; then
    mkdir -p "$build"
    (cd "$build" && windows_log "$DEPS_WORK/tcl.log" "$src/win/configure" \
      --host="$DUDEDOZEZO_WINDOWS_HOST" --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE 2>/dev/null)" \
      --disable-shared --enable-64bit --enable-threads) || return 1
  fi
  printf '%s\n' "$build"
}

# Encodings kept: the ANSI and OEM code pages Windows reports as the system
# encoding in the common locales. Tcl builds utf-8, utf-16 and iso8859-1 in.
WINDOWS_TCL_ENCODINGS=(ascii cp437 cp850 cp852 cp866 cp874 cp1250 cp1251 cp1252 cp1253 cp1254
  cp1255 cp1256 cp1257 cp1258 cp932 cp936 cp949 cp950 iso8859-1 iso8859-15)

windows_recipe_tcl8_6() {
  local src build lib="$DEPS_PREFIX/lib" e
  src=$(windows_unpack tcl8.6)
  build=$(windows_configure_tcl)
  (cd "$build" && windows_log "$DEPS_WORK/tcl.log" make -j"$(windows_jobs)" libtcl86.a libtclstub86.a)
  mkdir -p "$lib" "$DEPS_PREFIX/include"
  cp "$build/libtcl86.a" "$build/libtclstub86.a" "$lib/"
  cp "$src"/generic/{tcl.h,tclDecls.h,tclPlatDecls.h,tclOO.h,tclOODecls.h,tclTomMath.h,tclTomMathDecls.h} \
    "$DEPS_PREFIX/include/"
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
  cat >"$lib/pkgconfig/tcl.pc" <<PC
# Static Tcl for $DUDEDOZEZO_WINDOWS_HOST; STATIC_BUILD keeps tcl.h from importing from a DLL.
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Tcl
Description: Tool Command Language (static)
Version: $version
Libs: -L\${libdir} -ltcl86 -lnetapi32 -lkernel32 -luser32 -ladvapi32 -luserenv -lws2_32
Cflags: -I\${includedir} -DSTATIC_BUILD
PC
  windows_licence tcl "$src/license.terms" "$src/debian/copyright"
}
