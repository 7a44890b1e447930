#!/bin/sh
# make run: the controller in ./run against the stand-in cloud router and
# auth server of tests/peers, both on loopback and stopped when the
# controller ends. Their lines go to run/router.log and run/auth-server.log.
# Usage: scripts/run-with-peers.sh <controller program> [arguments...]
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
program=$1
shift
mkdir -p "$here/run/root"
cd "$here/run" || exit 1

router_pid=
auth_pid=
stop_peers() {
	[ -n "$auth_pid" ] && kill "$auth_pid" 2>/dev/null
	[ -n "$router_pid" ] && kill "$router_pid" 2>/dev/null
	wait 2>/dev/null
	if [ -f router.log ]; then
		echo "stand-in cloud router: $(grep -c '^connect ' router.log) connections," \
			"$(grep -c '^heartbeat ' router.log) heartbeats, $(grep -c '^data ' router.log) central-data uploads"
	fi
}
trap stop_peers EXIT
trap 'exit 130' INT TERM

# The first line of a log that starts with word, waiting up to 20 s for it.
first_value() {
	i=0
	while [ $i -lt 200 ]; do
		value=$(sed -n "s/^$2 //p" "$1" | head -n 1)
		[ -n "$value" ] && { echo "$value"; return 0; }
		sleep 0.1
		i=$((i + 1))
	done
	return 1
}

/usr/bin/python3 "$here/tests/peers/cloud_router.py" --port 0 </dev/null >router.log 2>&1 &
router_pid=$!
port=$(first_value router.log port) || { echo "the stand-in cloud router did not start (run/router.log)" >&2; exit 1; }
/usr/bin/python3 "$here/tests/peers/auth_server.py" --router-port "$port" </dev/null >auth-server.log 2>&1 &
auth_pid=$!
first_value auth-server.log ready >/dev/null || echo "the stand-in auth server did not start (run/auth-server.log)" >&2
echo "stand-in cloud router on 127.0.0.1:$port (run/router.log), auth server behind it (run/auth-server.log)"

VEXA_ROOT="$here/run/root" "$program" rp-router=127.0.0.1 rp-router-port="$port" "$@"
