# shellcheck shell=bash
# libzstd: the static zstd library and its headers, for libchdr.

# Upstream's own library Makefile, as Debian builds it: single-threaded, no
# programs. Its assembly decoder is for ELF targets only and stays out.
windows_recipe_libzstd() {
  local src
  src=$(windows_unpack libzstd)
  (cd "$src/lib" && windows_log "$DEPS_WORK/libzstd.log" make -j"$(windows_jobs)" libzstd.a \
    CC="$CC" AR="$AR" CFLAGS=-O2 BUILD_DIR="$DEPS_WORK/libzstd-build")
  mkdir -p "$DEPS_PREFIX/lib" "$DEPS_PREFIX/include"
  cp "$src/lib/libzstd.a" "$DEPS_PREFIX/lib/"
  cp "$src"/lib/{zstd.h,zstd_errors.h,zdict.h} "$DEPS_PREFIX/include/"
  windows_licence zstd "$src/LICENSE" "$src/debian/copyright"
}
