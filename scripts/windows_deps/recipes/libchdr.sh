# shellcheck shell=bash
# libchdr: the CHD reader, one static library with its LZMA decoder, and its
# headers. Its source package comes from Debian's newer suites
# (scripts/lib/chdr.sh).

# Upstream's CMake build as Debian runs it (system zlib and zstd, whose bundled
# copies Debian removed), without the LZMA decoder's assembly, which is for
# Microsoft's assembler. zstd is the prefix's (recipes/libzstd.sh), found
# through a package file written here; zlib is Debian's libz-mingw-w64-dev.
windows_recipe_libchdr() {
  local src build="$DEPS_WORK/libchdr-build" shim="$DEPS_WORK/libchdr-zstd"
  src=$(windows_unpack libchdr)
  mkdir -p "$shim"
  cat >"$shim/zstdConfig.cmake" <<SHIM
add_library(zstd::libzstd_static STATIC IMPORTED)
set_target_properties(zstd::libzstd_static PROPERTIES IMPORTED_LOCATION "$DEPS_PREFIX/lib/libzstd.a"
                      INTERFACE_INCLUDE_DIRECTORIES "$DEPS_PREFIX/include")
SHIM
  rm -rf "$build"
  windows_log "$DEPS_WORK/libchdr.log" cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_C_FLAGS=-O2 -DCMAKE_RC_COMPILER="$RC" \
    -DCMAKE_AR="$(command -v "$AR")" -DCMAKE_RANLIB="$(command -v "$RANLIB")" \
    -DBUILD_SHARED_LIBS=OFF -DWITH_LZMA_ASM=OFF -DWITH_SYSTEM_ZLIB=ON -DWITH_SYSTEM_ZSTD=ON \
    -Dzstd_DIR="$shim" -DZLIB_INCLUDE_DIR="/usr/$DUDEDOZEZO_WINDOWS_HOST/include" \
    -DZLIB_LIBRARY="/usr/$DUDEDOZEZO_WINDOWS_HOST/lib/libz.a"
  windows_log "$DEPS_WORK/libchdr.log" cmake --build "$build" -j"$(windows_jobs)" --target chdr-static
  mkdir -p "$DEPS_PREFIX/lib"
  chdr_merge_static "$DEPS_PREFIX/lib/libchdr.a" "$build" "$AR"
  "$RANLIB" "$DEPS_PREFIX/lib/libchdr.a"
  rm -rf "$DEPS_PREFIX/include/libchdr"
  mkdir -p "$DEPS_PREFIX/include/libchdr"
  cp "$src"/include/libchdr/*.h "$DEPS_PREFIX/include/libchdr/"
  windows_licence libchdr "$src/LICENSE.txt" "$src/debian/copyright"
}
