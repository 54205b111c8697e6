#!/usr/bin/env bash
# Tries a station of two lanes on one machine: a local PostgreSQL 15 as the station server and two
# lanes (two station folders, build/lanes/lane1 and build/lanes/lane2) that send to it.
#   scripts/lanes.sh          make what is missing, start the server and both lanes
#   scripts/lanes.sh server   the same without starting the lanes (no desktop needed)
#   scripts/lanes.sh web      the same, then the web view of the station on http://127.0.0.1:8080/
#                             (WHARFTOLL_WEB_PORT for another port)
# The station's 管理员 (on both lanes and the web view) has the password in build/lanes/admin-password.txt:
# on a lane of several, administrators' accounts are set on the server only.
#   scripts/lanes.sh psql     a psql session on the server as the station's reader
#   scripts/lanes.sh stop     stop the server
# Passwords are made at random and kept only in password files of mode 0600 beside their users.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
demo=$root/build/lanes
port=${WHARFTOLL_LANES_PORT:-55432}
bin=/usr/lib/postgresql/15/bin
# One cluster per checkout: two working copies on one machine never share (and re-key) a server.
cluster=${TMPDIR:-/tmp}/wharftoll-lanes-pg-$(id -u)-$(printf %s "$root" | md5sum | cut -c1-8)
as=()
# PostgreSQL does not run as root: the cluster then belongs to the unprivileged user nobody.
[ "$(id -u)" -eq 0 ] && as=(runuser -u nobody --)

case "${1:-start}" in
stop)
    "${as[@]}" "$bin/pg_ctl" -D "$cluster/data" -m fast stop
    exit 0 ;;
psql)
    exec env PGPASSFILE="$demo/admin.pgpass" psql -h 127.0.0.1 -p "$port" -U wharftoll_admin wharftoll ;;
start|server|web) ;;
*)
    echo "usage: scripts/lanes.sh [start|server|web|psql|stop]" >&2
    exit 2 ;;
esac

scripts/install-deps.sh
scripts/build.sh
mkdir -p "$demo"
secret() { head -c 18 /dev/urandom | base64 | tr -d '/+='; }

if [ ! -d "$cluster/data" ]; then
    mkdir -p "$cluster/data" "$cluster/sock"
    [ ${#as[@]} -gt 0 ] && chown -R nobody "$cluster"
    chmod 700 "$cluster/data"
    "${as[@]}" "$bin/initdb" -D "$cluster/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
        -E UTF8 --locale=C.UTF-8 >/dev/null
fi
if ! "${as[@]}" "$bin/pg_ctl" -D "$cluster/data" status >/dev/null 2>&1; then
    "${as[@]}" "$bin/pg_ctl" -D "$cluster/data" -l "$cluster/sock/server.log" -w \
        -o "-p $port -k $cluster/sock -c listen_addresses=127.0.0.1" start >/dev/null
fi
admin=(--host "$cluster/sock" --port "$port" --user postgres)
if ! psql -h "$cluster/sock" -p "$port" -U postgres -Atc "select 1 from pg_database where datname='wharftoll'" postgres | grep -q 1; then
    psql -h "$cluster/sock" -p "$port" -U postgres -qc "create database wharftoll" postgres
    build/station/wharftoll-server "${admin[@]}" --dbname wharftoll init
else
    build/station/wharftoll-server "${admin[@]}" --dbname wharftoll upgrade
fi
if [ ! -f "$demo/admin.pgpass" ]; then
    pw=$(secret)
    (umask 077; echo "127.0.0.1:$port:wharftoll:wharftoll_admin:$pw" >"$demo/admin.pgpass")
    echo "$pw" | build/station/wharftoll-server "${admin[@]}" --dbname wharftoll add-admin wharftoll_admin
fi
for lane in 1 2; do
    dir=$demo/lane$lane
    if [ ! -f "$dir/ProjData.mdb" ]; then
        build/station/wharftoll-newstation "$dir" "$root/build/station"
        mkdir -p "$dir/tmp"
        pw=$(secret)
        (umask 077; echo "127.0.0.1:$port:wharftoll:wharftoll_lane_$lane:$pw" >"$dir/server.pgpass")
        echo "$pw" | build/station/wharftoll-server "${admin[@]}" --dbname wharftoll add-lane "$lane"
        printf '[server]\nLane=%s\nHost=127.0.0.1\nPort=%s\nDatabase=wharftoll\n' "$lane" "$port" >>"$dir/wharftoll.ini"
        # The station's master data (types and prices, units, accounts, station-wide settings)
        # comes from the first lane's new file; every lane then pulls it from the server.
        if [ "$lane" = 1 ]; then
            build/station/wharftoll-server "${admin[@]}" --dbname wharftoll seed-master "$dir/ProjData.mdb" 1 >/dev/null
        fi
    fi
    # The administrators' station-wide lists on this lane read as a reader role of its own, which
    # may read every lane and write nothing.
    if [ ! -f "$dir/reader.pgpass" ]; then
        pw=$(secret)
        (umask 077; echo "127.0.0.1:$port:wharftoll:wharftoll_view_$lane:$pw" >"$dir/reader.pgpass")
        echo "$pw" | build/station/wharftoll-server "${admin[@]}" --dbname wharftoll add-reader "wharftoll_view_$lane"
    fi
    if ! grep -q '^Reader=' "$dir/wharftoll.ini"; then
        sed -i "s/^\[server\]\r\?\$/&\nReader=wharftoll_view_$lane/" "$dir/wharftoll.ini"
    fi
done
echo "Station server: 127.0.0.1:$port, database wharftoll; lanes in $demo/lane1 and $demo/lane2."
echo "The whole station, as the administrators' role:  scripts/lanes.sh psql"
echo "冲突与拒收处理 in a lane: role wharftoll_admin, its password in $demo/admin.pgpass (after the last colon)."
# The station's 管理员: its password made here, the server keeps only its hash, and the lanes take the
# account from the server with the rest of the master data.
if [ ! -f "$demo/admin-password.txt" ]; then
    if [ -f "$demo/web-admin.txt" ]; then
        mv "$demo/web-admin.txt" "$demo/admin-password.txt"
    else
        pw=$(secret)
        (umask 077; echo "$pw" >"$demo/admin-password.txt")
        echo "$pw" | build/station/wharftoll-server "${admin[@]}" --dbname wharftoll set-account 管理员 管理员
    fi
fi
if [ "${1:-start}" = web ]; then
    # The web view reads as a role of its own that writes nothing; the station's 管理员 signs in with
    # the password made here (the server holds only its hash).
    if [ ! -f "$demo/web.pgpass" ]; then
        pw=$(secret)
        (umask 077; echo "127.0.0.1:$port:wharftoll:wharftoll_web:$pw" >"$demo/web.pgpass")
        echo "$pw" | build/station/wharftoll-server "${admin[@]}" --dbname wharftoll add-reader wharftoll_web
    fi
    echo "The web view: http://127.0.0.1:${WHARFTOLL_WEB_PORT:-8080}/ (管理员, password in $demo/admin-password.txt)"
    exec build/station/wharftoll-web --listen "127.0.0.1:${WHARFTOLL_WEB_PORT:-8080}" --host 127.0.0.1 \
        --port "$port" --dbname wharftoll --user wharftoll_web --passfile "$demo/web.pgpass"
fi
[ "${1:-start}" = server ] && exit 0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: start the lanes from a desktop session (or under xvfb-run)."
    exit 1
fi
for lane in 1 2; do
    dir=$demo/lane$lane
    # Each lane is a station program of its own: its own folder and its own single-instance lock.
    WHARFTOLL_HOME=$dir TMPDIR=$dir/tmp "$root/build/station/wharftoll" &
done
echo "Both lanes are starting: log in as 管理员 with the password in $demo/admin-password.txt (a few"
echo "seconds after the start, once the lane has taken the account from the server); the data list, charts,"
echo "settlement and duty records then offer 全站 beside 本车道."
wait
