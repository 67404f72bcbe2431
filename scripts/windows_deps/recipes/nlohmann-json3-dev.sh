# shellcheck shell=bash
# nlohmann/json: headers and CMake package files from Debian's binary package.

windows_recipe_nlohmann_json3_dev() {
  local deb root="$DEPS_WORK/nlohmann-json3-dev"
  deb=$(compgen -G "$(windows_cache_root)/downloads/nlohmann-json3-dev_$(windows_file_version \
    "$(windows_version_of nlohmann-json3-dev)")_*.deb" | head -n1)
  rm -rf "$root"
  dpkg-deb -x "$deb" "$root"
  mkdir -p "$DEPS_PREFIX/include" "$DEPS_PREFIX/share/cmake"
  rm -rf "$DEPS_PREFIX/include/nlohmann" "$DEPS_PREFIX/share/cmake/nlohmann_json"
  cp -r "$root/usr/include/nlohmann" "$DEPS_PREFIX/include/"
  cp -r "$root/usr/share/cmake/nlohmann_json" "$DEPS_PREFIX/share/cmake/"
  windows_licence nlohmann-json "$root/usr/share/doc/nlohmann-json3-dev/copyright"
}
