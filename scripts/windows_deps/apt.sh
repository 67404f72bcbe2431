# shellcheck shell=bash
# Finding, and downloading once, the Debian packages the Windows libraries are
# built from; sourced by scripts/lib/windows_deps.sh.

# apt-get source needs deb-src entries; the machine lists only binary ones.
windows_enable_deb_src() {
  local codename files=() list=/etc/apt/sources.list.d/dudedozezo-deb-src.sources
  codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || { windows_note "no VERSION_CODENAME in /etc/os-release"; return 1; }
  shopt -s nullglob
  files=(/etc/apt/sources.list.d/*.sources)
  shopt -u nullglob
  local have=""
  [ ${#files[@]} -gt 0 ] && have=$(awk -v mode=check -v codename="$codename" -f "$DUDEDOZEZO_WINDOWS_DEPS_DIR/deb_src.awk" "${files[@]}")
  if [ -z "$have" ] && grep -qsE "^[[:space:]]*deb-src[[:space:]].*[[:space:]]$codename([[:space:]]|$)" \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list; then
    have=yes
  fi
  if [ -z "$have" ]; then
    local stanzas=""
    [ ${#files[@]} -gt 0 ] && stanzas=$(awk -v mode=list -v codename="$codename" -f "$DUDEDOZEZO_WINDOWS_DEPS_DIR/deb_src.awk" "${files[@]}")
    if [ -n "$stanzas" ]; then
      windows_note "adding deb-src entries for $codename in $list"
      printf '%s\n' "$stanzas" | windows_sudo tee "$list" >/dev/null
    else
      # One-line sources: the same entries as deb-src lines.
      list=/etc/apt/sources.list.d/dudedozezo-deb-src.list
      local lines
      lines=$(grep -hsE "^[[:space:]]*deb[[:space:]].*[[:space:]]$codename(-[a-z]+)?([[:space:]]|$)" \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /')
      [ -n "$lines" ] || { windows_note "no deb entry for $codename to mirror as deb-src"; return 1; }
      windows_note "adding deb-src entries for $codename in $list"
      printf '%s\n' "$lines" | windows_sudo tee "$list" >/dev/null
    fi
    windows_sudo apt-get update -qq
  elif [ -z "$(apt-cache showsrc --only-source "${DUDEDOZEZO_WINDOWS_SOURCES[0]}" 2>/dev/null)" ]; then
    windows_sudo apt-get update -qq
  fi
}

windows_install() {
  # One query for all: this runs on every call, and usually finds everything.
  local missing
  missing=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${DUDEDOZEZO_WINDOWS_PACKAGES[@]}" 2>/dev/null |
    awk 'NR == FNR { if ($2 == "installed") have[$1] = 1; next } !($1 in have)' - \
      <(printf '%s\n' "${DUDEDOZEZO_WINDOWS_PACKAGES[@]}") || true)
  if [ -n "$missing" ]; then
    # shellcheck disable=SC2086
    install_packages $missing || return 1
  fi
  windows_enable_deb_src
}

# Versions the archive lists for a source (kind=source) or binary (kind=binary)
# package, newest first.
windows_listed_versions() {  # kind package
  local versions
  if [ "$1" = source ]; then
    versions=$(apt-cache showsrc --only-source "$2" 2>/dev/null | awk '/^Version:/ { print $2 }')
  else
    versions=$(apt-cache madison "$2" 2>/dev/null | awk -F'|' '{ gsub(/ /, "", $2); print $2 }')
  fi
  # shellcheck disable=SC2086 # one version per word
  debian_versions_newest_first $versions
}

# Prints the newest version of a package whose files the archive really
# serves, downloading them into the downloads folder the first time. The
# archive's index can list a version before (or after) its files are there,
# so older listed versions are tried in turn. The answer is remembered against
# the newest listed version: later runs ask the network nothing.
windows_resolve() {  # kind package
  local kind=$1 package=$2 downloads newest record v
  downloads="$(windows_cache_root)/downloads"
  mkdir -p "$downloads"
  newest=$(windows_listed_versions "$kind" "$package" | head -n1)
  [ -n "$newest" ] || { windows_note "apt knows no $kind package $package"; return 1; }
  record="$downloads/$package.resolved"
  if [ -f "$record" ] && [ "$(cut -d' ' -f1 "$record")" = "$newest" ]; then
    v=$(cut -d' ' -f2 "$record")
    if windows_downloaded "$kind" "$package" "$v"; then
      printf '%s\n' "$v"
      return 0
    fi
  fi
  for v in $(windows_listed_versions "$kind" "$package"); do
    if windows_download "$kind" "$package" "$v"; then
      printf '%s %s\n' "$newest" "$v" >"$record"
      printf '%s\n' "$v"
      return 0
    fi
    windows_note "$package $v is listed but its files are not served; trying an older version"
  done
  windows_note "no listed version of $package could be downloaded"
  return 1
}

windows_file_version() {  # version without its epoch, as in file names
  printf '%s\n' "${1#*:}"
}

windows_downloaded() {  # kind package version
  local v downloads
  v=$(windows_file_version "$3")
  downloads="$(windows_cache_root)/downloads"
  if [ "$1" = source ]; then
    [ -f "$downloads/$2_$v.dsc" ] && [ -f "$downloads/$2_$v.complete" ]
  else
    compgen -G "$downloads/$2_${v}_*.deb" >/dev/null
  fi
}

windows_download() {  # kind package version
  local downloads v
  downloads="$(windows_cache_root)/downloads"
  v=$(windows_file_version "$3")
  if [ "$1" = source ]; then
    if (cd "$downloads" && apt-get source --download-only -qq "$2=$3" >/dev/null 2>&1); then
      touch "$downloads/$2_$v.complete"
      return 0
    fi
    # A half-fetched version only wastes space. (Asked from another folder:
    # apt leaves out the files it finds in the current one.)
    local file
    for file in $(cd / && apt-get source --print-uris -qq "$2=$3" 2>/dev/null |
      awk -F"'" 'NF > 2 { split($3, f, " "); print f[1] }'); do
      rm -f "$downloads/$file"
    done
    return 1
  fi
  (cd "$downloads" && apt-get download -qq "$2=$3" >/dev/null 2>&1)
}
