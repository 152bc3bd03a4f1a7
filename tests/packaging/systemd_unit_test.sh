#!/usr/bin/env bash
# The systemd unit of the service is sound and confined:
#   - `systemd-analyze verify` finds nothing to say about it;
#   - `systemd-analyze security --offline=true` rates its exposure at most MAX (default 3.0),
#     and the score is printed.
# Needs no running systemd.
#
#   systemd_unit_test.sh UNIT BINARY [MAX]
# verify checks that ExecStart names an executable: BINARY (the built autobackup) stands in for
# the installed /usr/bin/autobackup in a copy of the unit.
set -euo pipefail

unit=$1
binary=$2
max=${3:-3.0}

work=$(mktemp -d "${TMPDIR:-/tmp}/ab-unit-XXXXXX")
trap 'rm -rf "$work"' EXIT
copy="$work/$(basename "$unit")"
sed "s|/usr/bin/autobackup|$binary|g" "$unit" >"$copy"

if ! said=$(systemd-analyze verify "$copy" 2>&1) || [ -n "$said" ]; then
  echo "systemd-analyze verify $unit:" >&2
  echo "$said" >&2
  exit 1
fi

report=$(systemd-analyze security --offline=true "$copy" 2>&1) || true
score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9.]*\).*/\1/p' <<<"$report")
if [ -z "$score" ]; then
  echo "systemd-analyze security gave no score:" >&2
  echo "$report" >&2
  exit 1
fi
echo "systemd-analyze security --offline=true $(basename "$unit"): $score (at most $max)"
if ! awk -v s="$score" -v m="$max" 'BEGIN { exit !(s + 0 <= m + 0) }'; then
  echo "$report" >&2
  echo "the unit's exposure $score is above $max" >&2
  exit 1
fi
