#!/usr/bin/env bash
# The portable Linux .tar.gz must start on Linux releases other than the one it
# was built on, where only glibc and the X client libraries a desktop has are
# installed. For each Debian suite, in a minimal root holding just those: every
# program finds its libraries, the tools answer --help, and the patcher's
# self-test patches the synthetic release as a GDI, a CDI, the CDI's .7z and the
# GDI's CHD, each output the same, file for file and byte for byte, as the
# reference outputs when a folder of them is given.
#   minimal_roots_test.sh TARBALL RELEASE REFERENCE [SUITE...]
# RELEASE is the synthetic release, with its archives and chd/disc.chd;
# REFERENCE holds one output folder per kind (gdi, cdi, 7z, chd), or is "".
# Runs as root (debootstrap, chroot). The roots are made once, into
# ${XDG_CACHE_HOME:-~/.cache}/dudedozezo/roots/, and later runs download
# nothing.
set -euo pipefail

# Raised whenever what a root holds changes.
roots_recipe=1
root_packages=(libx11-6 libxft2 libxss1 libfontconfig1)

fail() { echo "FAILED: $*" >&2; exit 1; }

[ $# -ge 3 ] || fail "usage: minimal_roots_test.sh TARBALL RELEASE REFERENCE [SUITE...]"
[ -f "$1" ] || fail "there is no tarball at $1"
[ -d "$2" ] || fail "there is no synthetic release at $2"
tarball=$(realpath "$1") release=$(realpath "$2") reference=""
[ -z "$3" ] || reference=$(realpath "$3")
shift 3
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(bullseye bookworm trixie)
[ "$(id -u)" -eq 0 ] || fail "making and entering the minimal roots needs root"
command -v Xvfb >/dev/null || fail "Xvfb (Debian's xvfb) is needed for the patcher's window"

# shellcheck source=scripts/lib/chdr.sh
source "$(dirname "$0")/../../scripts/lib/chdr.sh"

if ! command -v debootstrap >/dev/null; then
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null; } ||
    fail "debootstrap could not be installed"
fi

roots=${XDG_CACHE_HOME:-$HOME/.cache}/dudedozezo/roots
scratch=$(mktemp -d /tmp/dudedozezo-roots-XXXXXX)
in_roots=()  # the folders this run made inside the roots
xvfb='' builders=()
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  local builder
  for builder in "${builders[@]}"; do kill -- "-$builder" 2>/dev/null || true; done
  rm -rf "$scratch" "${in_roots[@]}"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The package and the release, once, for every root.
mkdir "$scratch/package"
tar -xzf "$tarball" -C "$scratch/package" || fail "the tarball could not be unpacked"
tops=("$scratch"/package/*)
if [ ${#tops[@]} -ne 1 ] || [ ! -d "${tops[0]}" ]; then fail "the tarball does not hold exactly one top folder"; fi
top=$(basename "${tops[0]}")
programs=(patcher_gui pack_boot_disc patch_transport)
for program in "${programs[@]}"; do
  [ -x "${tops[0]}/bin/$program" ] || fail "the tarball lacks an executable bin/$program"
done
# shellcheck source=tests/package/synthetic_images.sh
source "$(dirname "$0")/synthetic_images.sh"
for kind in "${kinds[@]}"; do
  [ -f "$release/${images[$kind]}" ] || fail "the synthetic release holds no ${images[$kind]}"
  [ -z "$reference" ] || [ -d "$reference/$kind" ] || fail "there is no reference output for the $kind"
done

# The machine's Debian archive, or Debian's archive of old releases once the
# machine's no longer serves the suite.
suite_archive() {  # suite
  local archive
  archive=$(chdr_archive_uri) || return 1
  curl -sfI "$archive/dists/$1/Release" >/dev/null || archive=http://archive.debian.org/debian
  printf '%s\n' "$archive"
}

# debootstrap mounts /proc and /sys in the root it makes; one killed midway
# leaves them behind, and removing must not reach into them.
remove_leftover() {  # folder
  local mounts mount
  [ -e "$1" ] || return 0
  mapfile -t mounts < <(awk -v under="$1/" 'index($2, under) == 1 { print $2 }' /proc/self/mounts | sort -r)
  for mount in "${mounts[@]}"; do umount -l "$mount" || return 1; done
  rm -rf --one-file-system "$1"
}

# Built as NAME.work and renamed when whole, so that a run dying midway leaves
# nothing a later run would take for a root. apt needs no /proc here.
make_root() {  # suite root
  local suite=$1 work=$2.work archive
  remove_leftover "$work" || return 1
  archive=$(suite_archive "$suite") || return 1
  echo "from $archive"
  debootstrap --variant=minbase "$suite" "$work" "$archive" || return 1
  chroot "$work" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${root_packages[@]}" || return 1
  chroot "$work" apt-get clean || return 1
  mv -T "$work" "$2"
}

# Under a lock per suite, so that concurrent runs make each root once.
ensure_root() {  # suite
  local suite=$1 root=$roots/$1-$roots_recipe lock started log=$scratch/root-$1.log
  # Started with job control on; off, its commands stay in its process group.
  set +m
  exec {lock}>"$roots/$suite.lock"
  flock -n "$lock" || { echo "$suite: waiting for another run making this root"; flock "$lock"; }
  [ ! -d "$root" ] || return 0
  started=$SECONDS
  if ! make_root "$suite" "$root" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    [ ! -f "$root.work/debootstrap/debootstrap.log" ] || tail -n 30 "$root.work/debootstrap/debootstrap.log" >&2
    fail "$suite: the minimal root could not be made"
  fi
  echo "$suite: root made in $((SECONDS - started)) s"
}

# Made side by side: each waits on the network and the disc for much of its
# time. Each in a process group of its own, so that an ended run can end the
# whole of an unfinished one.
mkdir -p "$roots"
builders=()
for suite in "${suites[@]}"; do
  set -m
  ensure_root "$suite" &
  builders+=($!)
  set +m
done
made=0
for builder in "${builders[@]}"; do wait "$builder" || made=1; done
builders=()
[ "$made" -eq 0 ] || fail "not every minimal root could be made"

# One display for every root, reached over TCP: a chroot shares the network,
# not the host's /tmp/.X11-unix.
Xvfb -displayfd 3 -listen tcp -ac 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$scratch/xvfb.log" >&2; fail "Xvfb did not start"; }
  sleep 0.1
done
[ -s "$scratch/display" ] || fail "Xvfb named no display within 10 s"
display=$(<"$scratch/display")

# Runs a program in the root as nobody, with a clean environment, so that the
# cached root stays as it was made. The patcher finds its folder through
# /proc/self/exe, as the loader does for $ORIGIN, so the program gets a /proc,
# as on any desktop: mounted in a mount namespace of its own, it goes away with
# the program and is never seen outside it. The time limit only stops a hung
# window.
in_root() {  # root home command...
  local root=$1 home=$2
  shift 2
  timeout 300 unshare --mount-proc="$root/proc" chroot --userspec=65534:65534 "$root" \
    /usr/bin/env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 DISPLAY="127.0.0.1:$display" "$@"
}

ended() {  # status
  if [ "$1" -eq 124 ]; then echo "did not end within 5 minutes"; else echo "ended with status $1"; fi
}

# Run in a subshell per suite: fail ends that suite only.
test_suite() {  # suite folder-in-root
  local suite=$1 here=$2 root=$roots/$1-$roots_recipe
  local inside=${here#"$root"} lister=(/usr/bin/ldd) program log status
  local app=$inside/package/$top
  if ! { cp -a "$scratch/package" "$release" "$here/" && mkdir "$here/home" && chown -R 65534:65534 "$here"; }; then
    fail "$suite: the package could not be put into the root"
  fi
  # minbase has ldd today; the loader lists the same when it goes.
  [ -x "$root/usr/bin/ldd" ] || lister=(/lib64/ld-linux-x86-64.so.2 --list)

  for program in "${programs[@]}"; do
    log=$here/ldd-$program.log status=0
    in_root "$root" "$inside/home" "${lister[@]}" "$app/bin/$program" >"$log" 2>&1 || status=$?
    if grep -q "not found" "$log"; then
      grep "not found" "$log" >&2
      fail "$suite: $program needs libraries, or versions of them, that the root lacks"
    fi
    if [ "$status" -ne 0 ] && ! grep -qE "not a dynamic executable|statically linked" "$log"; then
      cat "$log" >&2
      fail "$suite: the libraries of $program could not be listed"
    fi
    [ "$program" = patcher_gui ] && { echo "$suite: patcher_gui finds its libraries"; continue; }
    log=$here/help-$program.log status=0
    in_root "$root" "$inside/home" "$app/bin/$program" --help >"$log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { cat "$log" >&2; fail "$suite: $program --help $(ended "$status")"; }
    echo "$suite: $program finds its libraries and answers --help"
  done

  local kind image out result line
  for kind in "${kinds[@]}"; do
    image=$inside/$(basename "$release")/${images[$kind]}
    out=$inside/out-$kind result=$inside/result-$kind.json log=$here/self-test-$kind.log status=0
    in_root "$root" "$inside/home" "$app/bin/patcher_gui" --self-test "$result" --test-image "$image" \
      --test-output "$out" >"$log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { cat "$log" >&2; fail "$suite: the self-test of the $kind $(ended "$status")"; }
    # As portable_test.sh checks it; a line may or may not end the object.
    for line in '  "frozen": true' "  \"executable\": \"$app/bin/patcher_gui\"" \
                '  "connection_instructions": true' '  "validated": true' \
                "  \"patched\": \"$out/${outputs[$kind]}\""; do
      grep -qFx -e "$line" -e "$line," "$root$result" ||
        { cat "$log" "$root$result" >&2; fail "$suite: the self-test's result of the $kind lacks $line"; }
    done
    if [ -n "$reference" ]; then
      diff <(cd "$reference/$kind" && find . -type f | sort) <(cd "$root$out" && find . -type f | sort) >&2 ||
        fail "$suite: the output of the $kind holds other files than the reference's"
      while IFS= read -r file; do
        cmp -s "$reference/$kind/$file" "$root$out/$file" || fail "$suite: $file of the $kind's output differs"
      done < <(cd "$reference/$kind" && find . -type f)
    fi
    if [ -n "$reference" ]; then
      echo "$suite: self-test of the $kind passed, its output the same as the reference's"
    else
      echo "$suite: self-test of the $kind passed"
    fi
  done
}

failed=()
for suite in "${suites[@]}"; do
  here=$(mktemp -d "$roots/$suite-$roots_recipe/tmp/dudedozezo-XXXXXX")
  in_roots+=("$here")
  (test_suite "$suite" "$here") || failed+=("$suite")
  rm -rf "$here"
done
[ ${#failed[@]} -eq 0 ] || fail "the package did not start everywhere; it failed in ${failed[*]}"
echo "the package starts in every minimal root: ${suites[*]}"
