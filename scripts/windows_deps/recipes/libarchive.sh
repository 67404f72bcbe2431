# shellcheck shell=bash
# libarchive: the static library, reading and writing zip and 7z.

# The library only, reading and writing through zlib, bzip2 and liblzma and
# Windows' CNG for encrypted zip entries; no other codec, crypto, regex or XML
# library. Its CNG check and its headers are patched (patches/libarchive-*).
# Whether zlib uses the WINAPI calling convention (it does not) is asked by
# running a program, which crashes CMake 3.25 when cross-compiling, so the
# answer is given. zlib is Debian's libz-mingw-w64-dev.
windows_recipe_libarchive() {
  local src build="$DEPS_WORK/libarchive-build" zlib="/usr/$DUDEDOZEZO_WINDOWS_HOST/lib/libz.a"
  src=$(windows_unpack libarchive)
  local option off=()
  for option in TAR CPIO CAT TEST INSTALL ACL XATTR ICONV OPENSSL NETTLE MBEDTLS LIBB2 LZ4 LZO ZSTD \
    LIBXML2 EXPAT PCREPOSIX LIBGCC WERROR; do
    off+=("-DENABLE_$option=OFF")
  done
  rm -rf "$build"
  windows_log "$DEPS_WORK/libarchive.log" cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_RC_COMPILER="$RC" \
    -DCMAKE_AR="$(command -v "$AR")" -DCMAKE_RANLIB="$(command -v "$RANLIB")" \
    -DCMAKE_FIND_ROOT_PATH="$DEPS_PREFIX;/usr/$DUDEDOZEZO_WINDOWS_HOST" \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DWINDOWS_VERSION=WIN7 -DPOSIX_REGEX_LIB=NONE -Wno-dev "${off[@]}" \
    -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_CNG=ON \
    -DZLIB_INCLUDE_DIR="/usr/$DUDEDOZEZO_WINDOWS_HOST/include" -DZLIB_LIBRARY="$zlib" \
    -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB="$zlib"
  local need
  for need in '#define HAVE_ZLIB_H 1' '#define HAVE_BZLIB_H 1' '#define HAVE_LZMA_H 1' '#define HAVE_BCRYPT_H 1' \
    '#define HAVE_WINCRYPT_H 1'; do
    grep -qxF "$need" "$build/config.h" ||
      { windows_note "libarchive's configuration lacks '$need'"; return 1; }
  done
  windows_log "$DEPS_WORK/libarchive.log" cmake --build "$build" -j"$(windows_jobs)" --target archive_static
  mkdir -p "$DEPS_PREFIX/lib" "$DEPS_PREFIX/include"
  cp "$build/libarchive/libarchive_static.a" "$DEPS_PREFIX/lib/libarchive.a"
  cp "$src"/libarchive/{archive.h,archive_entry.h} "$DEPS_PREFIX/include/"
  windows_licence libarchive "$src/COPYING" "$src/debian/copyright"
}
