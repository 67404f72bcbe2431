# shellcheck shell=bash
# xz-utils: liblzma and its headers.

# liblzma alone, with Windows' own threads. Its header declares no DLL imports
# for GCC, so it needs no define.
windows_recipe_xz_utils() {
  local src build="$DEPS_WORK/xz-build"
  src=$(windows_unpack xz-utils)
  mkdir -p "$build"
  (cd "$build" && windows_log "$DEPS_WORK/xz-utils.log" "$src/configure" \
    --host="$DUDEDOZEZO_WINDOWS_HOST" --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE 2>/dev/null)" \
    --disable-shared --enable-static --enable-threads=vista --disable-xz --disable-xzdec \
    --disable-lzmadec --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls)
  (cd "$build/src/liblzma" && windows_log "$DEPS_WORK/xz-utils.log" make -j"$(windows_jobs)" liblzma.la)
  mkdir -p "$DEPS_PREFIX/lib" "$DEPS_PREFIX/include/lzma"
  cp "$build/src/liblzma/.libs/liblzma.a" "$DEPS_PREFIX/lib/"
  cp "$src/src/liblzma/api/lzma.h" "$DEPS_PREFIX/include/"
  cp "$src"/src/liblzma/api/lzma/*.h "$DEPS_PREFIX/include/lzma/"
  windows_licence xz-utils "$src/COPYING" "$src/debian/copyright"
}
