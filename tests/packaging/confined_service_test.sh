#!/usr/bin/env bash
# The service and the local database server it launches work under the confinement that
# packaging/autobackup.service asks systemd for (tests/packaging/confine.py builds it without
# systemd: read-only system, private /tmp, no /home, an unprivileged user without capabilities,
# no new privileges, no writable executable memory, the @system-service system calls only):
# `setup --create`, `backup` (with its off-site copy through rclone), `daily` and `status` as
# one-shots, then `run` until SIGTERM, whose exit sequence stops the local server.
#
#   confined_service_test.sh SOURCE_DIR AUTOBACKUP_BINARY WORK_DIR
#
# Exit 77 (skipped) where the machine cannot build the confinement: not root, no mount
# namespaces, a kernel without PR_SET_MDWE (before 6.3), or a binary the user nobody cannot reach.
set -euo pipefail

src=$1
bin=$2
work=$3

skip() {
  echo "SKIPPED: $*"
  exit 77
}

[ "$(id -u)" = 0 ] || skip "needs root to build the confinement"
unshare -m true 2>/dev/null || skip "no mount namespaces here"
python3 -c 'import ctypes; exit(ctypes.CDLL(None).prctl(65, 0, 0, 0, 0) != 0)' 2>/dev/null ||
  skip "the kernel has no PR_SET_MDWE (MemoryDenyWriteExecute)"
setpriv --reuid nobody --regid nogroup --clear-groups test -x "$bin" ||
  skip "the user nobody cannot run $bin"

mkdir -p "$work"
home=$(mktemp -d "$work/confined-XXXXXX")
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
server_pid=""
cleanup() {
  if [ -n "${run_pid:-}" ]; then kill -KILL "$run_pid" 2>/dev/null || true; fi
  if [ -f "$home/Database/mysqld.pid" ]; then
    kill -TERM "$(cat "$home/Database/mysqld.pid")" 2>/dev/null || true
    for _ in $(seq 100); do [ -f "$home/Database/mysqld.pid" ] || break; sleep 0.1; done
  fi
  rm -rf "$home"
}
trap cleanup EXIT

echo "$(date +%T) provisioning the local server"
"$src/scripts/mariadb-sandbox" home "$home" "$port" >/dev/null
echo "$(date +%T) provisioned"
cp "$src/sql/membership.sql" "$home/membership.sql"
cat >"$home/Config.xml" <<EOF
<?xml version="1.0" encoding="GB2312"?>
<SysConfig>
  <Database>
    <Server>127.0.0.1</Server>
    <Port>$port</Port>
    <LocalDatabase>true</LocalDatabase>
    <BackupPath>$home/backups</BackupPath>
  </Database>
  <Offsite>
    <Remote>$home/offsite</Remote>
  </Offsite>
</SysConfig>
EOF
chown -R nobody:nogroup "$home"

confined() {
  python3 "$src/tests/packaging/confine.py" --user nobody --rw "$home" --ro "$(dirname "$bin")" -- "$@"
}
ab() {
  confined "$bin" --home "$home" --yes "$@"
}

ab setup --server 127.0.0.1 --user root --password 907358 --create "$home/membership.sql"
backup=$(ab backup)
test -s "$backup"
# rclone (a Go program) copied it under the same confinement.
cmp "$backup" "$home/offsite/$(basename "$backup")"
ab daily
ab status >/dev/null

# The service itself, with its clock sped up (a backup every five seconds), until SIGTERM.
# confine.py executes the service in its own process: $! is the service's pid.
python3 "$src/tests/packaging/confine.py" --user nobody --rw "$home" --ro "$(dirname "$bin")" -- \
  env LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1 FAKETIME_NO_CACHE=1 \
  FAKETIME="@2024-03-15 10:00:00 x60" "$bin" --home "$home" run 2>"$home/run.err" &
run_pid=$!
for _ in $(seq 300); do
  grep -q "Backup written" "$home/run.err" && break
  sleep 0.1
done
grep -q "Backup written" "$home/run.err" || { cat "$home/run.err"; exit 1; }
server_pid=$(cat "$home/Database/mysqld.pid")
kill -TERM "$run_pid"
status=0
wait "$run_pid" || status=$?
run_pid=""
if [ "$status" != 0 ]; then
  cat "$home/run.err"
  echo "run ended with status $status" >&2
  exit 1
fi
for _ in $(seq 300); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$server_pid" 2>/dev/null; then
  echo "the exit sequence left the local server running" >&2
  exit 1
fi
if grep -q "ERROR" "$home/run.err"; then
  cat "$home/run.err"
  exit 1
fi
echo "confined: setup --create, backup with its off-site copy, daily, status and run with its local server all worked"
