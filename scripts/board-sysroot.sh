#!/bin/sh
# Makes the board's sysroot: Debian's mipsel builds of the libraries the tree
# links, and everything they need at run time, unpacked into SYSROOT.
#
# apt runs with a state, cache and status file of its own under the work
# folder, so the mipsel packages are resolved and downloaded by name from the
# same Debian archive the host uses without ever entering the host's dpkg
# database (installing them there clashes with newer amd64 packages of the
# same names) and without touching the host's apt lists. Running it again
# with the same packages and sources costs one comparison.
#
# usage: board-sysroot.sh SYSROOT
set -eu

SYSROOT=${1:?usage: board-sysroot.sh SYSROOT}
ARCH=mipsel
TRIPLE=mipsel-linux-gnu

# The -dev packages of the native build, read from the list in
# install-deps.sh so that a library added there is on the board too (Google
# Benchmark's among them, for make bench-board), the C and C++ runtime the
# emulator loads the programs with, and openssl, which the benchmarks that
# stand beside it run under the same emulator. librrd-dev stays off the
# board: only the series benchmark's anchor links it, its library pulls in
# cairo, pango and glib, and without it the benchmark times the rrdtool
# command instead.
HERE=$(cd "$(dirname "$0")" && pwd)
DEV=$(sed -n '/^PACKAGES="/,/^"/p' "$HERE/install-deps.sh" | tr -s ' \t"' '\n' | grep -e '-dev$' |
      grep -v -x -e librrd-dev)
PACKAGES="libc6-dev libstdc++6 libgcc-s1 openssl $DEV"

mkdir -p "$SYSROOT"
SYSROOT=$(cd "$SYSROOT" && pwd)
# It is removed and made anew below.
[ "$SYSROOT" != / ] || { echo "board-sysroot: refusing / as the sysroot" >&2; exit 1; }
WORK="$SYSROOT.apt"
STAMP="$SYSROOT/.packages"

# Same packages from the same sources by the same script: nothing to do.
want=$(printf '%s\n' $PACKAGES | sort | tr '\n' ' ';
       cat "$0" /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
           /etc/apt/sources.list.d/*.sources 2>/dev/null | cksum)
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$want" ]; then
    exit 0
fi

echo "board-sysroot: fetching the $ARCH packages into $SYSROOT"
rm -rf "$WORK"
mkdir -p "$WORK/state/lists/partial" "$WORK/cache/archives/partial"
: > "$WORK/status"

# The status file is empty, so apt takes nothing as installed and downloads
# the whole closure of what the packages depend on.
apt_mipsel() {
    apt-get -q \
        -o Dir::State="$WORK/state" \
        -o Dir::State::status="$WORK/status" \
        -o Dir::Cache="$WORK/cache" \
        -o Debug::NoLocking=1 \
        -o APT::Sandbox::User=root \
        -o APT::Architecture=$ARCH \
        -o APT::Architectures::=$ARCH \
        -o APT::Install-Recommends=false \
        -o APT::Get::AllowUnauthenticated=false \
        "$@"
}

apt_mipsel update
# shellcheck disable=SC2086
apt_mipsel install -y --download-only $PACKAGES

rm -rf "$SYSROOT"
mkdir -p "$SYSROOT"
for deb in "$WORK"/cache/archives/*.deb; do
    dpkg-deb -x "$deb" "$SYSROOT"
done

# An absolute link points into the host; make it relative inside the sysroot.
find "$SYSROOT" -type l | while read -r link; do
    target=$(readlink "$link")
    case "$target" in
        /*) ;;
        *) continue ;;
    esac
    dir=$(dirname "${link#"$SYSROOT"}")
    if [ "$dir" = / ]; then
        ln -sfn ".$target" "$link"
    else
        up=$(printf '%s' "$dir" | sed 's|/[^/]*|../|g')
        ln -sfn "${up%/}$target" "$link"
    fi
done

# A linker script (libc.so and the like) names its libraries by absolute
# host path. Bare names are looked up on the library search path instead,
# which holds the sysroot's folders (ld would otherwise open the host's
# files, or, given a path already inside the sysroot, prefix it twice).
for f in "$SYSROOT"/usr/lib/$TRIPLE/*.so "$SYSROOT"/lib/$TRIPLE/*.so; do
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    head -c 4 "$f" | grep -q 'ELF' && continue
    grep -Eq '^[[:space:]]*(GROUP|INPUT)' "$f" || continue
    sed -E -i 's#([( ])/[^ ()]*/([^/ ()]+)#\1\2#g' "$f"
done

rm -rf "$WORK"
printf '%s' "$want" > "$STAMP"
echo "board-sysroot: $(find "$SYSROOT" -type f | wc -l) files"
