# shellcheck shell=bash
# Building the libraries a prefix lacks, one recipe per source package
# (recipes/<package>.sh defines windows_recipe_<package>, dots and dashes as
# underscores), with the helpers the recipes share; sourced by
# scripts/lib/windows_deps.sh.

windows_log() {  # log command...: runs quietly, shows the log's end when it fails
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    windows_note "failed: $*"
    windows_note "full log: $log"
    return 1
  fi
}

# Unpacks a downloaded source package (Debian's patches applied, then ours,
# patches/<package>-*.patch in name order) under the work folder and prints the
# folder it made.
windows_unpack() {  # package
  local package=$1 v dir patch
  v=$(windows_file_version "$(windows_version_of "$package")")
  dir="$DEPS_WORK/src/$package"
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"
    mkdir -p "$DEPS_WORK/src"
    windows_log "$DEPS_WORK/unpack.log" \
      dpkg-source --no-check -x "$(windows_cache_root)/downloads/${package}_$v.dsc" "$dir" || return 1
    for patch in "$DUDEDOZEZO_WINDOWS_DEPS_DIR/patches/$package"-*.patch; do
      [ -f "$patch" ] || continue
      windows_log "$DEPS_WORK/unpack.log" patch -p1 --forward --batch -d "$dir" -i "$patch" || return 1
    done
    touch "$dir/.unpacked"
  fi
  printf '%s\n' "$dir"
}

windows_licence() {  # name files...
  local name=$1
  shift
  mkdir -p "$DEPS_PREFIX/share/licenses/$name"
  cp "$@" "$DEPS_PREFIX/share/licenses/$name/"
}

windows_jobs() { printf '%s\n' "${DUDEDOZEZO_JOBS:-$(nproc)}"; }

# The cross compilers and tools, for configure scripts and Makefiles.
windows_tools_env() {
  export CC="$DUDEDOZEZO_WINDOWS_HOST-gcc-posix" CXX="$DUDEDOZEZO_WINDOWS_HOST-g++-posix"
  export AR="$DUDEDOZEZO_WINDOWS_HOST-ar" RANLIB="$DUDEDOZEZO_WINDOWS_HOST-ranlib"
  export RC="$DUDEDOZEZO_WINDOWS_HOST-windres" WINDRES="$DUDEDOZEZO_WINDOWS_HOST-windres"
  export STRIP="$DUDEDOZEZO_WINDOWS_HOST-strip" NM="$DUDEDOZEZO_WINDOWS_HOST-nm"
  unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
}

# Compiles sources in parallel into objects under a folder, then archives them.
windows_archive() {  # archive objdir compiler flags... -- sources...
  local archive=$1 objdir=$2 compiler=$3 flags=()
  shift 3
  while [ "$1" != -- ]; do flags+=("$1"); shift; done
  shift
  mkdir -p "$objdir"
  # shellcheck disable=SC2016
  printf '%s\n' "$@" | awk '{ n = $0; sub(/.*\//, "", n); sub(/\.[^.]*$/, "", n); print $0 "\t" n ".o" }' |
    (cd "$objdir" && xargs -P "$(windows_jobs)" -d '\n' -I{} sh -c '
        line=$1; compiler=$2; shift 2
        src=${line%%	*}; obj=${line#*	}
        "$compiler" "$@" -c "$src" -o "$obj" || { echo "failed: $src" >&2; exit 255; }
      ' sh {} "$compiler" "${flags[@]}") || return 1
  rm -f "$archive"
  (cd "$objdir" && find . -name '*.o' -print0 | sort -z | xargs -0 "$AR" rcs "$archive")
}

# No library is installed with "make install", so no configure script is given

# The compiler's own runtime is linked in statically, so its licences travel too.
windows_runtime_licences() {
  windows_licence gcc-runtime /usr/share/doc/gcc-mingw-w64-base/copyright
  windows_licence mingw-w64-runtime /usr/share/doc/mingw-w64-common/copyright
  windows_licence zlib /usr/share/doc/libz-mingw-w64-dev/copyright
}

# No library is installed with "make install", so no configure script is given
# the prefix: what they would compile in is a path on the building machine.

# Builds what the prefix lacks, in a subshell: the cross tools' variables, the
# recipes and the folder changes stay there. Call it as a plain command, never
# as part of a condition (bash would then ignore errexit inside).
windows_build_missing() (
  set -euo pipefail
  shopt -s inherit_errexit
  local stamps="$DEPS_PREFIX/.stamps" package recipe built=0
  for recipe in "$DUDEDOZEZO_WINDOWS_DEPS_DIR"/recipes/*.sh; do
    # shellcheck source=/dev/null
    source "$recipe"
  done
  mkdir -p "$stamps"
  windows_tools_env
  for package in "${DUDEDOZEZO_WINDOWS_SOURCES[@]}" "${DUDEDOZEZO_WINDOWS_HEADER_PACKAGES[@]}"; do
    [ -f "$stamps/$package" ] && continue
    local start=$SECONDS
    windows_note "building $package $(windows_version_of "$package")"
    mkdir -p "$DEPS_WORK"
    "windows_recipe_${package//[.-]/_}"
    windows_version_of "$package" >"$stamps/$package"
    windows_note "$package done in $((SECONDS - start)) s"
    built=1
  done
  if [ ! -f "$stamps/runtime-licences" ]; then
    windows_runtime_licences
    touch "$stamps/runtime-licences"
  fi
  printf '%s\n' "$DEPS_INPUTS" >"$DEPS_PREFIX/versions.txt"
  if [ "$built" = 1 ] && [ -z "${DUDEDOZEZO_WINDOWS_KEEP_WORK:-}" ]; then rm -rf "$DEPS_WORK"; fi
)
