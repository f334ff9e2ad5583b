#!/usr/bin/env bash
# The systemd units this build writes, as docs/running.md copies them to a board that has
# the program but not the package (a Pi 1 or Zero with the static program): the service
# runs the program where the build's prefix puts it, in the address-only form, and
# systemd-analyze verify takes both units without a word. The program is not installed
# on this machine, so the check reads a copy that names the built one instead.
#   installed_unit.sh SERVICE PATH_UNIT PROGRAM BINDIR SYSTEMD_ANALYZE
set -u
service=$1 path_unit=$2 program=$3 bindir=$4 analyze=$5
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
exec_start=$(sed -n 's/^ExecStart=//p' "$service")
[ "$exec_start" = "$bindir/zonewarden auto" ] ||
  { echo "FAIL: the unit runs '$exec_start', not '$bindir/zonewarden auto'"; exit 1; }
sed "s|^ExecStart=$bindir/zonewarden |ExecStart=$program |" "$service" >"$work/zonewarden.service"
cp "$path_unit" "$work/zonewarden.path"
output=$("$analyze" verify --man=no "$work/zonewarden.service" "$work/zonewarden.path" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$output" ]; then
  echo "FAIL: systemd-analyze verify ends with $status and says:"
  echo "$output"
  exit 1
fi
echo "systemd-analyze verify takes the units; the service runs $exec_start"
