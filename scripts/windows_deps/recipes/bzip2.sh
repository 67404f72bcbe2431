# shellcheck shell=bash
# bzip2: libbz2 and its header, a handful of files.

windows_recipe_bzip2() {
  local src
  src=$(windows_unpack bzip2)
  windows_log "$DEPS_WORK/bzip2.log" windows_archive "$DEPS_WORK/libbz2.a" "$DEPS_WORK/bzip2" \
    "$CC" -O2 -DNDEBUG -- "$src"/{blocksort,huffman,crctable,randtable,compress,decompress,bzlib}.c
  mkdir -p "$DEPS_PREFIX/lib" "$DEPS_PREFIX/include"
  cp "$DEPS_WORK/libbz2.a" "$DEPS_PREFIX/lib/"
  cp "$src/bzlib.h" "$DEPS_PREFIX/include/"
  windows_licence bzip2 "$src/LICENSE" "$src/debian/copyright"
}
