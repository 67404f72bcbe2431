# shellcheck shell=bash
# bzip2: libbz2 and its header, a handful of files.

windows_recipe_bzip2() {
  local src
  src=$(windows_unpack bzip2)
  windows_log "$WINDOWS_WORK/bzip2.log" windows_archive "$WINDOWS_WORK/libbz2.a" "$WINDOWS_WORK/bzip2" \
    "$CC" -O2 -DNDEBUG -- "$src"/{blocksort,huffman,crctable,randtable,compress,decompress,bzlib}.c
  mkdir -p "$WINDOWS_PREFIX/lib" "$WINDOWS_PREFIX/include"
  cp "$WINDOWS_WORK/libbz2.a" "$WINDOWS_PREFIX/lib/"
  cp "$src/bzlib.h" "$WINDOWS_PREFIX/include/"
  windows_licence bzip2 "$src/LICENSE" "$src/debian/copyright"
}
