# shellcheck shell=bash
# Boost: every header and the program_options library.

# Debian's Boost source keeps each library's headers in libs/*/include; they
# are gathered into one include/boost tree.
windows_recipe_boost1_74() {
  local src dir
  src=$(windows_unpack boost1.74)
  rm -rf "$WINDOWS_PREFIX/include/boost"
  mkdir -p "$WINDOWS_PREFIX/include" "$WINDOWS_PREFIX/lib"
  for dir in "$src"/libs/*/include/boost "$src"/libs/*/*/include/boost; do
    [ -d "$dir" ] || continue
    cp -r "$dir" "$WINDOWS_PREFIX/include/"
  done
  windows_log "$WINDOWS_WORK/boost.log" windows_archive "$WINDOWS_WORK/libboost_program_options.a" \
    "$WINDOWS_WORK/boost-po" "$CXX" -std=c++17 -O2 -DNDEBUG -I"$WINDOWS_PREFIX/include" -- \
    "$src"/libs/program_options/src/*.cpp
  cp "$WINDOWS_WORK/libboost_program_options.a" "$WINDOWS_PREFIX/lib/"
  windows_licence boost "$src/LICENSE_1_0.txt" "$src/debian/copyright"
}
