#!/usr/bin/env bash
# A throwaway PostgreSQL cluster holding the chain's central database, for the
# tests, the benchmarks and the demo. It listens on 127.0.0.1 only, on a port
# below 32768 that was free when it started, with its socket in its own folder.
#
#   server/cluster.sh start STATE [--seed demo|large|none] [--db NAME] [--fast]
#       initdb + start + database NAME (default kovira) with schema, seed and
#       the registers' roles; writes STATE/env (PGPORT, PGDATA, passwords...)
#   server/cluster.sh add-db STATE NAME [--seed demo|large|none]
#       one more database in the running cluster
#   server/cluster.sh psql STATE [psql arguments]   the administrator's psql
#   server/cluster.sh stop STATE                     stop and remove everything
#
# initdb refuses to run as root: as root the server runs as the user postgres.
# --fast turns off fsync (a cluster that only lives for one test run).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cmd="${1:-}"
state="${2:-}"
[ -n "$cmd" ] && [ -n "$state" ] || { sed -n '2,14p' "$0" >&2; exit 2; }
shift 2

bindir() {
  local d
  d="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
  [ -x "$d/initdb" ] || { echo "cluster: PostgreSQL server programs not found (apt-get install postgresql)" >&2; exit 1; }
  echo "$d"
}

# Runs a server program as the cluster's owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

admin_psql() {  # admin_psql DB [args]
  local db="$1"
  shift
  # shellcheck disable=SC1091
  . "$state/env"
  as_owner "$BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$SOCKDIR" -p "$PGPORT" -U postgres -d "$db" "$@"
}

create_db() {  # create_db NAME SEED
  local name="$1" seed="$2"
  admin_psql postgres -c "CREATE DATABASE \"$name\" ENCODING 'UTF8' TEMPLATE template0"
  admin_psql "$name" -f "$here/schema.sql" >/dev/null
  case "$seed" in
    demo) admin_psql "$name" -f "$here/seed_demo.sql" >/dev/null ;;
    large) admin_psql "$name" -f "$here/seed_large.sql" >/dev/null ;;
    none) ;;
    *) echo "cluster: unknown seed $seed" >&2; exit 2 ;;
  esac
  if [ "$seed" != none ]; then
    # shellcheck disable=SC1091
    . "$state/env"
    admin_psql "$name" -v register_password="$REGISTER_PASSWORD" -f "$here/roles_demo.sql" >/dev/null
  fi
}

random_secret() { od -An -N16 -tx1 /dev/urandom | tr -d ' \n'; }

case "$cmd" in
start)
  seed=demo db=kovira fast=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --seed) seed="$2"; shift 2 ;;
      --db) db="$2"; shift 2 ;;
      --fast) fast=1; shift ;;
      *) echo "cluster: unknown option $1" >&2; exit 2 ;;
    esac
  done
  # A cluster left behind by a run that was killed goes first.
  if [ -f "$state/env" ]; then "$0" stop "$state"; fi
  BIN="$(bindir)"
  mkdir -p "$state"
  chmod 700 "$state"
  data="$(mktemp -d /tmp/kovira-pg.XXXXXX)"
  sockdir="$data/run"
  mkdir -p "$sockdir"
  admin_password="$(random_secret)"
  register_password="$(random_secret)"
  pwfile="$data/pw"
  printf '%s\n' "$admin_password" >"$pwfile"
  if [ "$(id -u)" -eq 0 ]; then chown -R postgres: "$data"; fi
  chmod 700 "$data"
  as_owner "$BIN/initdb" -D "$data/db" -U postgres -E UTF8 --no-locale --no-sync \
    --auth-local=trust --auth-host=scram-sha-256 --pwfile="$pwfile" >"$data/initdb.log" 2>&1 ||
    { cat "$data/initdb.log" >&2; exit 1; }
  rm -f "$pwfile"
  {
    echo "listen_addresses = '127.0.0.1'"
    echo "unix_socket_directories = '$sockdir'"
    echo "max_connections = 100"
    echo "shared_buffers = 128MB"
    if [ "$fast" = 1 ]; then echo "fsync = off"; echo "synchronous_commit = off"; echo "full_page_writes = off"; fi
  } | as_owner tee -a "$data/db/postgresql.conf" >/dev/null
  # A free port below the ephemeral range: taken by trying, since other test
  # runs on the machine start clusters of their own at the same time.
  port=""
  for _ in $(seq 1 40); do
    try=$((20000 + (RANDOM * 32768 + RANDOM) % 12000))
    if as_owner "$BIN/pg_ctl" -D "$data/db" -l "$data/server.log" -w -t 60 -o "-p $try" start >/dev/null 2>&1; then
      port="$try"
      break
    fi
  done
  [ -n "$port" ] || { echo "cluster: the server did not start" >&2; tail -20 "$data/server.log" >&2; exit 1; }
  umask 077
  cat >"$state/env" <<EOT
BIN=$BIN
PGDATA=$data/db
DATADIR=$data
SOCKDIR=$sockdir
PGPORT=$port
PGHOST=127.0.0.1
ADMIN_USER=postgres
ADMIN_PASSWORD=$admin_password
REGISTER_PASSWORD=$register_password
DATABASE=$db
EOT
  create_db "$db" "$seed"
  echo "cluster: PostgreSQL on 127.0.0.1:$port, database $db ($seed), state in $state"
  ;;
add-db)
  name="${1:?database name}"
  shift
  seed=demo
  [ "${1:-}" = "--seed" ] && seed="$2"
  # shellcheck disable=SC1091
  . "$state/env"
  create_db "$name" "$seed"
  ;;
psql)
  # shellcheck disable=SC1091
  . "$state/env"
  admin_psql "$DATABASE" "$@"
  ;;
stop)
  [ -f "$state/env" ] || exit 0
  # shellcheck disable=SC1091
  . "$state/env"
  as_owner "$BIN/pg_ctl" -D "$PGDATA" -m immediate -w stop >/dev/null 2>&1 || true
  case "$DATADIR" in /tmp/kovira-pg.*) rm -rf "$DATADIR" ;; esac
  rm -f "$state/env"
  ;;
*)
  echo "cluster: unknown command $cmd" >&2
  exit 2
  ;;
esac
