# shellcheck shell=bash
# OpenSSL: libcrypto alone.

windows_recipe_openssl() {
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
