#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests and benchmarks: a fresh cluster in
# DIR, listening only on a Unix socket in DIR (no TCP port), with a superuser
# named kt7301 and password-less local access.
#
#   scripts/pg-test-server.sh start DIR [SERVER OPTIONS...]   creates and starts it
#   scripts/pg-test-server.sh stop DIR                         stops it, removes DIR
#   scripts/pg-test-server.sh down DIR | up DIR                stops / starts it again
#
# Connect with "host=DIR user=kt7301 dbname=postgres". The server refuses to run
# as root, so as root its programs run as the package's postgres user.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR [SERVER OPTIONS...]" >&2; exit 2; }
[ $# -ge 2 ] || usage
action=$1
dir=$2
shift 2

bindir=${PG_BINDIR:-}
if [ -z "$bindir" ]; then
    for d in /usr/lib/postgresql/*/bin; do [ -x "$d/initdb" ] && bindir=$d; done
fi
[ -n "$bindir" ] && [ -x "$bindir/initdb" ] || { echo "$0: PostgreSQL server programs not found (package postgresql)" >&2; exit 3; }

as_server() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case $action in
start)
    if [ -e "$dir/data/postmaster.pid" ]; then
        # A server left over from an interrupted run: start afresh.
        as_server "$bindir/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
    fi
    # Never wipe a folder that is not one of ours.
    if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] && [ ! -e "$dir/data/PG_VERSION" ]; then
        echo "$0: $dir is not empty and holds no test server; not touching it" >&2
        exit 2
    fi
    rm -rf "$dir"
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    as_server "$bindir/initdb" -D "$dir/data" -A trust -U kt7301 --no-sync -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; exit 1; }
    opts="-k $dir -c listen_addresses=''"
    for o in "$@"; do opts+=" $o"; done
    echo "$opts" >"$dir/options"
    as_server "$bindir/pg_ctl" -D "$dir/data" -o "$opts" -l "$dir/server.log" -w -t 30 start >/dev/null \
        || { cat "$dir/server.log" >&2; exit 1; }
    ;;
down)
    as_server "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
up)
    as_server "$bindir/pg_ctl" -D "$dir/data" -o "$(cat "$dir/options")" -l "$dir/server.log" -w -t 30 start >/dev/null \
        || { cat "$dir/server.log" >&2; exit 1; }
    ;;
stop)
    if [ -e "$dir/data/postmaster.pid" ]; then
        as_server "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    fi
    rm -rf "$dir"
    ;;
*) usage ;;
esac
