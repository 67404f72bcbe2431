# shellcheck shell=bash
# The inputs a prefix is built from, and the prefix they name; sourced by
# scripts/lib/windows_deps.sh.
#
# The build in progress, Windows or portable, is named by three variables that
# windows_deps or portable_deps sets before calling the shared helpers and the
# recipes: DEPS_INPUTS ("package version" lines, the prefix's key), DEPS_PREFIX
# (the prefix being filled) and DEPS_WORK (its work folder, removed at the end).

# "package version" for each source package named, each downloaded once.
windows_source_inputs() {  # package...
  local package version
  for package in "$@"; do
    if [ "$package" = "$DUDEDOZEZO_CHDR_SOURCE" ]; then
      # Pinned, from the newer suites, into the same downloads folder; the
      # digest of our patches follows the version, so that a changed patch
      # builds a new prefix.
      version=$(chdr_resolve "$(windows_cache_root)") || return 1
      version="$version $(chdr_patches_digest)"
    else
      version=$(windows_resolve source "$package") || return 1
    fi
    printf '%s %s\n' "$package" "$version"
  done
}

# "package version" for each binary package named, each downloaded once.
windows_binary_inputs() {  # package...
  local package version
  for package in "$@"; do
    version=$(windows_resolve binary "$package") || return 1
    printf '%s %s\n' "$package" "$version"
  done
}

# Versions of every input, one "package version" a line; the prefix's key is
# their digest, so a changed source or compiler gets a fresh prefix.
windows_inputs() {
  windows_source_inputs "${DUDEDOZEZO_WINDOWS_SOURCES[@]}" || return 1
  windows_binary_inputs "${DUDEDOZEZO_WINDOWS_HEADER_PACKAGES[@]}" || return 1
  dpkg-query -W -f='${Package} ${Version}\n' "${DUDEDOZEZO_WINDOWS_TOOLCHAIN[@]}" || return 1
  printf 'recipe %s\n' "$DUDEDOZEZO_WINDOWS_RECIPE"
}

windows_version_of() {  # package; reads $DEPS_INPUTS
  awk -v p="$1" '$1 == p { print $2 }' <<<"$DEPS_INPUTS"
}

# windows_inputs, remembered until apt's lists or the installed packages change.
windows_inputs_cached() {
  local memo signature
  memo="$(windows_cache_root)/inputs"
  signature=$(stat -c '%Y %s' /var/lib/apt/lists /var/lib/dpkg/status 2>/dev/null | tr '\n' ' ')
  signature="$signature$DUDEDOZEZO_WINDOWS_RECIPE ${DUDEDOZEZO_WINDOWS_SOURCES[*]} ${DUDEDOZEZO_WINDOWS_HEADER_PACKAGES[*]}"
  signature="$signature $DUDEDOZEZO_CHDR_PINNED $(chdr_patches_digest)"
  if [ -f "$memo" ] && [ "$(head -n1 "$memo")" = "$signature" ]; then
    tail -n +2 "$memo"
    return 0
  fi
  local inputs
  inputs=$(windows_inputs) || return 1
  mkdir -p "$(dirname "$memo")"
  printf '%s\n%s\n' "$signature" "$inputs" >"$memo"
  printf '%s\n' "$inputs"
}

windows_prefix_of() {  # inputs
  printf '%s/mingw64-%s\n' "$(windows_cache_root)" "$(sha256sum <<<"$1" | cut -c1-12)"
}

# A new prefix starts as a copy of the fullest finished one made from some of
# the same inputs (the same versions, compiler and recipe, and nothing else):
# its stamps then leave only the libraries it lacks to build.
windows_seed_prefix() {
  [ -e "$DEPS_PREFIX" ] && return 0
  local versions dir best="" best_lines=0 lines
  for versions in "$(windows_cache_root)"/mingw64-*/versions.txt; do
    [ -f "$versions" ] || continue
    dir=$(dirname "$versions")
    case ${dir##*/} in *.*) continue ;; esac  # a copy in progress or a work folder
    grep -qvxF -f <(printf '%s\n' "$DEPS_INPUTS") "$versions" && continue
    lines=$(wc -l <"$versions")
    if [ "$lines" -gt "$best_lines" ]; then
      best=$dir
      best_lines=$lines
    fi
  done
  [ -n "$best" ] || return 0
  windows_note "starting from the libraries already built in $best"
  rm -rf "$DEPS_PREFIX.seed"
  cp -a "$best" "$DEPS_PREFIX.seed" && mv "$DEPS_PREFIX.seed" "$DEPS_PREFIX"
}

