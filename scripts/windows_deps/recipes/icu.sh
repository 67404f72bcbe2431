# shellcheck shell=bash
# ICU: the common library and the stub data library.

# ICU's common library compiled straight from its source list: the character
# properties and case folding it carries are compiled in, so the data library
# is ICU's stub and no host build of ICU's data tools is needed. Its headers
# are patched to default to static linking (patches/icu-*).
windows_recipe_icu() {
  local src sources=() f
  src=$(windows_unpack icu)/source
  while read -r f; do [ -n "$f" ] && sources+=("$src/common/$f"); done <"$src/common/sources.txt"
  local flags=(-std=c++17 -O2 -DNDEBUG -DU_COMMON_IMPLEMENTATION -DU_STATIC_IMPLEMENTATION
    -DU_ATTRIBUTE_DEPRECATED= -DWINVER=0x0601 -D_WIN32_WINNT=0x0601 -I"$src/common")
  windows_log "$DEPS_WORK/icu.log" windows_archive "$DEPS_WORK/libicuuc.a" "$DEPS_WORK/icu-uc" \
    "$CXX" "${flags[@]}" -- "${sources[@]}"
  windows_log "$DEPS_WORK/icu.log" windows_archive "$DEPS_WORK/libicudt.a" "$DEPS_WORK/icu-dt" \
    "$CXX" "${flags[@]}" -- "$src/stubdata/stubdata.cpp"
  mkdir -p "$DEPS_PREFIX/lib" "$DEPS_PREFIX/include"
  cp "$DEPS_WORK/libicuuc.a" "$DEPS_WORK/libicudt.a" "$DEPS_PREFIX/lib/"
  rm -rf "$DEPS_PREFIX/include/unicode"
  cp -r "$src/common/unicode" "$DEPS_PREFIX/include/"
  windows_licence icu "$src/../LICENSE" "$src/../debian/copyright"
}
