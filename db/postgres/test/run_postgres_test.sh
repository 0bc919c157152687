#!/usr/bin/env bash
# The extension against a throwaway PostgreSQL server of its own:
#   run_postgres_test.sh PG_CONFIG MODULE SOURCE_DIR WORK_DIR REFERENCE_PROGRAM
# installs MODULE (kelu_codec.so) and the control file and script from
# SOURCE_DIR (db/postgres) where the server looks for them (or, where it may
# not write there, uses the copy installed already if it is this build),
# starts a server on a Unix socket in a temporary folder (no TCP), runs
# test/sql/kelu_codec.sql with pg_regress against test/expected/, and stops
# the server and puts back what was installed before, whatever happens.
# initdb refuses to run as root: as root the server runs as the user
# postgres. Exit 77: cannot run here.
set -euo pipefail

pg_config=$1
module=$(realpath "$2") source_dir=$(realpath "$3") work_dir=$(realpath -m "$4")
reference_program=$(realpath "$5")

skip() {
    rm -f "${stripped:-}"
    echo "SKIPPED: $*"
    exit 77
}

bindir=$("$pg_config" --bindir)
pkglibdir=$("$pg_config" --pkglibdir)
extdir=$("$pg_config" --sharedir)/extension
pg_regress=$(dirname "$("$pg_config" --pgxs)")/../test/regress/pg_regress
for tool in "$bindir/initdb" "$bindir/pg_ctl" "$bindir/postgres" "$bindir/psql" "$pg_regress"; do
    [ -x "$tool" ] || skip "$tool not found (Debian: apt-get install postgresql-15 postgresql-server-dev-15)"
done
# The install folders are the machine's: one run at a time, from any build
# tree and as any user.
lock=/tmp/kelu_postgres_extension.lock
[ -e "$lock" ] || (umask 0 && : >"$lock")
exec 9<"$lock"
flock 9

installed=("$pkglibdir/kelu_codec.so" "$extdir/kelu_codec.control" "$extdir/kelu_codec--1.0.sql")
built=("$module" "$source_dir/kelu_codec.control" "$source_dir/kelu_codec--1.0.sql")
# Where the folders may not be written, a copy installed already (as by
# 'cmake --install <build> --component postgresql') serves if it is this one.
install_here=1
if [ ! -w "$pkglibdir" ] || [ ! -w "$extdir" ]; then
    # The install rule strips the module; so is the copy compared.
    stripped=$(mktemp /tmp/kelu_pg_module.XXXXXX)
    strip --strip-unneeded -o "$stripped" "$module"
    built[0]=$stripped
    for i in 0 1 2; do
        cmp -s "${built[$i]}" "${installed[$i]}" ||
            skip "cannot install the extension: $pkglibdir or $extdir is not writable by $(id -un)," \
                "and what is installed there is not this build (run as root, or install it first:" \
                "cmake --install <build> --component postgresql)"
    done
    rm -f "$stripped"
    install_here=0
fi

if [ "$(id -u)" -eq 0 ]; then
    id postgres >/dev/null 2>&1 || skip "running as root, and there is no user postgres to run the server"
    as_server() { runuser -u postgres -- "$@"; }
else
    as_server() { "$@"; }
fi

tmp=$(mktemp -d /tmp/kelu_pg.XXXXXX)
mkdir "$tmp/saved"
cleanup() {
    local rc=$?
    if [ -f "$tmp/data/postmaster.pid" ]; then
        as_server "$bindir/pg_ctl" -D "$tmp/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    if [ "$install_here" -eq 1 ]; then
        for f in "${installed[@]}"; do
            if [ -e "$tmp/saved/$(basename "$f")" ]; then
                cp -p "$tmp/saved/$(basename "$f")" "$f"
            else
                rm -f "$f"
            fi
        done
    fi
    rm -rf "$tmp"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

if [ "$install_here" -eq 1 ]; then
    # Whatever was installed before comes back at the end.
    for f in "${installed[@]}"; do
        if [ -e "$f" ]; then cp -p "$f" "$tmp/saved/"; fi
    done
    install -m 755 "$module" "$pkglibdir/kelu_codec.so"
    install -m 644 "$source_dir/kelu_codec.control" "$source_dir/kelu_codec--1.0.sql" "$extdir/"
fi

[ "$(id -u)" -ne 0 ] || chown postgres "$tmp"
cd "$tmp"
as_server "$bindir/initdb" -D "$tmp/data" -A trust -U postgres -E UTF8 --locale=C -N >"$tmp/initdb.log" 2>&1 ||
    { cat "$tmp/initdb.log"; exit 1; }
cat >>"$tmp/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$tmp'
port = 5432
fsync = off
CONF
if ! as_server "$bindir/pg_ctl" -D "$tmp/data" -l "$tmp/server.log" -w -t 30 start >/dev/null; then
    cat "$tmp/server.log"
    exit 1
fi

mkdir -p "$work_dir"
cd "$work_dir"
"$reference_program" >kelu_reference.tsv
rm -f regression.diffs
if ! "$pg_regress" --bindir="$bindir" --host="$tmp" --port=5432 --user=postgres \
    --dbname=kelu_regression --encoding=UTF8 --inputdir="$source_dir/test" --outputdir="$work_dir" kelu_codec; then
    [ ! -f regression.diffs ] || cat regression.diffs
    echo "server log:"
    cat "$tmp/server.log"
    exit 1
fi
