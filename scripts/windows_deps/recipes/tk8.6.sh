# shellcheck shell=bash
# Tk: the static library, its stub library, headers, its resources' sources and
# a trimmed script folder. Compiles against Tcl's configured build folder.

windows_recipe_tk8_6() {
  local src tcl_build build lib="$DEPS_PREFIX/lib"
  tcl_build=$(windows_configure_tcl)
  src=$(windows_unpack tk8.6)
  build="$DEPS_WORK/tk-build"
  mkdir -p "$build"
  (cd "$build" && windows_log "$DEPS_WORK/tk.log" "$src/win/configure" \
    --host="$DUDEDOZEZO_WINDOWS_HOST" --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE 2>/dev/null)" \
    --disable-shared --enable-64bit --enable-threads --with-tcl="$tcl_build")
  (cd "$build" && windows_log "$DEPS_WORK/tk.log" make -j"$(windows_jobs)" libtk86.a libtkstub86.a)
  mkdir -p "$lib" "$DEPS_PREFIX/include/X11"
  cp "$build/libtk86.a" "$build/libtkstub86.a" "$lib/"
  cp "$src"/generic/{tk.h,tkDecls.h,tkPlatDecls.h,tkIntXlibDecls.h} "$DEPS_PREFIX/include/"
  cp "$src"/xlib/X11/*.h "$DEPS_PREFIX/include/X11/"
  # A static Tk finds its cursors, its dialogs and the "tk" icon among the
  # program's own resources; without them cursor names fail. Each program's
  # resource script includes tk_base.rc beside its own icon and manifest.
  local rc="$DEPS_PREFIX/share/tk-resources"
  rm -rf "$rc"
  mkdir -p "$rc"
  cp "$src"/win/rc/{tk_base.rc,tk.ico,buttons.bmp} "$src"/win/rc/cursor*.cur "$rc/"
  # Scripts without demos, images or translations.
  rm -rf "$lib/tk8.6"
  mkdir -p "$lib/tk8.6/ttk"
  cp "$src"/library/*.tcl "$src/library/tclIndex" "$lib/tk8.6/"
  cp "$src"/library/ttk/*.tcl "$lib/tk8.6/ttk/"
  local version
  version=$(sed -n 's/^#define TK_PATCH_LEVEL[[:space:]]*"\(.*\)"/\1/p' "$src/generic/tk.h")
  mkdir -p "$lib/pkgconfig"
  cat >"$lib/pkgconfig/tk.pc" <<PC
# Static Tk for $DUDEDOZEZO_WINDOWS_HOST. Tk calls Tcl through the stub table
# that Tk_Init fills, so it needs tclstub86.
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Tk
Description: Tk toolkit (static)
Version: $version
Requires: tcl >= 8.6
Libs: -L\${libdir} -ltk86 -ltclstub86 -lgdi32 -lcomdlg32 -limm32 -lcomctl32 -lshell32 -luuid -lole32 -loleaut32
Cflags: -I\${includedir} -DSTATIC_BUILD
PC
  windows_licence tk "$src/license.terms" "$src/debian/copyright"
}
