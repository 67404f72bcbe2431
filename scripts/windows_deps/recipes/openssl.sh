# shellcheck shell=bash
# OpenSSL: libcrypto alone.

windows_recipe_openssl() {
  local src
  src=$(windows_unpack openssl)
  # Only libcrypto; no configuration file is read at start, so no folder on
  # the user's machine can change what the program's digests do. The program
  # takes SHA-256 digests and nothing else: the ciphers, protocols and formats
  # it never uses are left out, which brings its build down to about a minute.
  local unused=(no-legacy no-deprecated no-async no-sock no-ui-console no-comp no-ocsp no-cms no-ts no-ct
    no-srp no-cmp no-rfc3779 no-aria no-bf no-blake2 no-camellia no-cast no-des no-idea no-md4 no-mdc2
    no-rc2 no-rc4 no-rmd160 no-seed no-siphash no-sm2 no-sm3 no-sm4 no-whirlpool no-scrypt no-ocb no-siv
    no-dsa no-dh no-ec no-ssl no-tls no-dtls)
  (cd "$src" && windows_log "$DEPS_WORK/openssl.log" ./Configure mingw64 \
    no-shared no-module no-dso no-engine no-tests no-autoload-config "${unused[@]}")
  (cd "$src" && windows_log "$DEPS_WORK/openssl.log" make -j"$(windows_jobs)" build_generated)
  (cd "$src" && windows_log "$DEPS_WORK/openssl.log" make -j"$(windows_jobs)" libcrypto.a)
  mkdir -p "$DEPS_PREFIX/lib" "$DEPS_PREFIX/include"
  cp "$src/libcrypto.a" "$DEPS_PREFIX/lib/"
  rm -rf "$DEPS_PREFIX/include/openssl"
  cp -r "$src/include/openssl" "$DEPS_PREFIX/include/"
  rm -f "$DEPS_PREFIX"/include/openssl/*.in
  windows_licence openssl "$src/LICENSE.txt" "$src/debian/copyright"
}
