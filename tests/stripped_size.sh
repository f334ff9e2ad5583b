#!/usr/bin/env bash
# The static program as it is copied to a router, stripped by the target's strip: its size
# is printed, and it must stay under LIMIT bytes (a router's free flash is a few MB).
#   stripped_size.sh PROGRAM STRIP LIMIT
set -u
program=$1 strip=$2 limit=$3
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
"$strip" -o "$stripped" "$program" || { echo "FAIL: $strip can't strip $program"; exit 1; }
size=$(stat -c %s "$stripped")
echo "stripped size: $size bytes (limit $limit)"
[ "$size" -lt "$limit" ] || { echo "FAIL: the stripped program is $size bytes, not under $limit"; exit 1; }
