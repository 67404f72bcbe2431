# shellcheck shell=bash
# Boost: every header and the program_options library.

# Debian's Boost source keeps each library's headers in libs/*/include; they
# are gathered into one include/boost tree.
windows_recipe_boost1_74() {
  local src dir
  src=$(windows_unpack boost1.74)
  rm -rf "$DEPS_PREFIX/include/boost"
  mkdir -p "$DEPS_PREFIX/include" "$DEPS_PREFIX/lib"
  for dir in "$src"/libs/*/include/boost "$src"/libs/*/*/include/boost; do
    [ -d "$dir" ] || continue
    cp -r "$dir" "$DEPS_PREFIX/include/"
  done
  windows_log "$DEPS_WORK/boost.log" windows_archive "$DEPS_WORK/libboost_program_options.a" \
    "$DEPS_WORK/boost-po" "$CXX" -std=c++17 -O2 -DNDEBUG -I"$DEPS_PREFIX/include" -- \
    "$src"/libs/program_options/src/*.cpp
  cp "$DEPS_WORK/libboost_program_options.a" "$DEPS_PREFIX/lib/"
  windows_licence boost "$src/LICENSE_1_0.txt" "$src/debian/copyright"
}
