#!/bin/sh
# The service's unit as the package installs it is sandboxed: systemd's own measure of its
# exposure (systemd-analyze security, 0 safest to 10) is at most 2.5.
# Usage: unit_security_test.sh <source dir>
set -eu
src=$(cd "$1" && pwd)
limit=2.5
command -v systemd-analyze >/dev/null 2>&1 || { echo "SKIP: systemd-analyze is missing"; exit 0; }
systemd-analyze security --help 2>&1 | grep -q -- '--offline' ||
  { echo "SKIP: this systemd-analyze cannot judge a unit file (no --offline)"; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unit="$work/NorvaneQuorviaDaxoService.service"
sed 's|@VANTRA_APP_DIR@|/usr/lib/vantra|' "$src/service/packaging/NorvaneQuorviaDaxoService.service.in" > "$unit"
report=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1) || true
echo "$report"
score=$(echo "$report" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
[ -n "$score" ] || { echo "FAIL: no exposure level in systemd-analyze's report" >&2; exit 1; }
awk -v s="$score" -v l="$limit" 'BEGIN { exit !(s <= l) }' || { echo "FAIL: exposure $score is over $limit" >&2; exit 1; }
echo "PASS: exposure $score"
