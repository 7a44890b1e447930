#!/bin/sh
# Stands in for the OpenWrt tools the factory-reset script runs, inside a
# test's sandbox: the sandbox's bin folder holds a link by the tool's name
# to this file and nothing else. Each call appends "<name> <arguments>" to
# ../stub.log beside that folder. While ../fail.<name> holds a count above
# zero the call fails (and counts down); pgrep instead succeeds while
# ../found.pgrep does; sleep really waits a little while ../slow.sleep
# exists. tar, cp, rm, mkdir and chmod then do their real work
# with the host's tool by its full path (tar with the host's PATH for gzip), always on the sandbox's files.
name=${0##*/}
dir=${0%/*}/..
printf '%s\n' "$name${*:+ $*}" >>"$dir/stub.log"

countdown() {
    [ -f "$1" ] || return 1
    read -r n <"$1"
    [ "${n:-0}" -gt 0 ] || return 1
    echo $((n - 1)) >"$1"
    return 0
}

if [ "$name" = pgrep ]; then
    countdown "$dir/found.pgrep" && exit 0
    exit 1
fi
if countdown "$dir/fail.$name"; then
    echo "$name: failed on command" >&2
    exit 1
fi
case "$name" in
    sleep) [ -f "$dir/slow.sleep" ] && exec /bin/sleep 0.3 ;;
    tar) PATH=/usr/bin:/bin exec /usr/bin/tar "$@" ;;
    cp | rm | mkdir | chmod) exec "/bin/$name" "$@" ;;
esac
exit 0
