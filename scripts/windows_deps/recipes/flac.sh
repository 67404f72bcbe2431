# shellcheck shell=bash
# flac: libFLAC alone, static, and its headers, for the CHD writer's audio.

# Upstream's CMake build of the C library only: no Ogg container, no C++
# library, programs, examples, tests or documentation. Its stack protector
# would need a runtime library that the programs do not link.
flac_cmake_options() {
  printf '%s\n' -DBUILD_SHARED_LIBS=OFF -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DINSTALL_PKGCONFIG_MODULES=OFF \
    -DINSTALL_CMAKE_CONFIG_MODULE=OFF -DWITH_STACK_PROTECTOR=OFF
}

flac_install() {  # source build
  mkdir -p "$DEPS_PREFIX/lib" "$DEPS_PREFIX/include"
  cp "$2/src/libFLAC/libFLAC.a" "$DEPS_PREFIX/lib/"
  rm -rf "$DEPS_PREFIX/include/FLAC"
  cp -r "$1/include/FLAC" "$DEPS_PREFIX/include/"
  windows_licence flac "$1/COPYING.Xiph" "$1/debian/copyright"
}

windows_recipe_flac() {
  local src build="$DEPS_WORK/flac-build" options
  src=$(windows_unpack flac)
  mapfile -t options < <(flac_cmake_options)
  rm -rf "$build"
  windows_log "$DEPS_WORK/flac.log" cmake -S "$src" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_RC_COMPILER="$RC" \
    -DCMAKE_AR="$(command -v "$AR")" -DCMAKE_RANLIB="$(command -v "$RANLIB")" "${options[@]}"
  windows_log "$DEPS_WORK/flac.log" cmake --build "$build" -j"$(windows_jobs)" --target FLAC
  flac_install "$src" "$build"
}
