# shellcheck shell=bash
# GoogleTest: gtest and gmock with their main functions.

windows_recipe_googletest() {
  local src
  src=$(windows_unpack googletest)
  local flags=(-std=c++17 -O2 -DNDEBUG -I"$src/googletest/include" -I"$src/googletest"
    -I"$src/googlemock/include" -I"$src/googlemock")
  local name
  for name in gtest gtest_main gmock gmock_main; do
    local source
    case $name in
      gtest) source=$src/googletest/src/gtest-all.cc ;;
      gtest_main) source=$src/googletest/src/gtest_main.cc ;;
      gmock) source=$src/googlemock/src/gmock-all.cc ;;
      gmock_main) source=$src/googlemock/src/gmock_main.cc ;;
    esac
    windows_log "$DEPS_WORK/googletest.log" windows_archive "$DEPS_WORK/lib$name.a" \
      "$DEPS_WORK/$name" "$CXX" "${flags[@]}" -- "$source"
  done
  mkdir -p "$DEPS_PREFIX/lib" "$DEPS_PREFIX/include"
  cp "$DEPS_WORK"/lib{gtest,gtest_main,gmock,gmock_main}.a "$DEPS_PREFIX/lib/"
  rm -rf "$DEPS_PREFIX/include/gtest" "$DEPS_PREFIX/include/gmock"
  cp -r "$src/googletest/include/gtest" "$src/googlemock/include/gmock" "$DEPS_PREFIX/include/"
  windows_licence googletest "$src/LICENSE" "$src/debian/copyright"
}
