#!/bin/sh
# Installs the Debian packages the build and the tests use, and only those
# that are missing, so running it again costs one dpkg query. With "board",
# also the cross compiler and the emulator of the board build (its mipsel
# libraries come from scripts/board-sysroot.sh, not from here).
#
# usage: install-deps.sh [board]
set -eu

PACKAGES="
build-essential cmake make pkg-config
libgtest-dev libgmock-dev libbenchmark-dev
libmbedtls-dev libtomcrypt-dev libtommath-dev libgmp-dev
libjansson-dev libjsonparser-dev uuid-dev libbsd-dev zlib1g-dev libzip-dev
python3
python3-cryptography
python3-crcmod
openssl
iproute2
util-linux
tzdata
python3-numpy
python3-ecdsa
dnsmasq-base
rrdtool
librrd-dev
python3-zeroconf
python3-dateutil
lighttpd
lighttpd-mod-openssl
curl
sqlite3
libmodbus-dev
python3-pymodbus
mbpoll
python3-serial
python3-serial-asyncio
strace
python3-pil
libsqlite3-dev
python3-ephem
python3-holidays
python3-jsonschema
nodejs
zip
unzip
shellcheck
procps
faketime
chromium
mosquitto
"
# Debian ships npm apart from nodejs; a nodejs from elsewhere brings its own.
command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"
if [ "${1:-}" = board ]; then
    PACKAGES="$PACKAGES g++-mipsel-linux-gnu binutils-mipsel-linux-gnu qemu-user"
fi

missing=""
for p in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"ok installed") ;;
        *) missing="$missing $p" ;;
    esac
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        SUDO=sudo
    else
        echo "install-deps: missing packages:$missing" >&2
        echo "install-deps: run this script as root (or install them with apt-get)" >&2
        exit 1
    fi
else
    SUDO=""
fi

echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
