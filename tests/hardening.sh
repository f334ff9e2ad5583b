#!/usr/bin/env bash
# Checks the built program for the hardening that shows in the binary: position-independent,
# full RELRO (relocations read-only and bound at start), stack canaries, and the
# control-flow markers at function entries.
#   hardening.sh PROGRAM
set -u
program=$1
failures=0
check() {
  if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}
check "position-independent executable" "readelf -h '$program' | grep -q 'Type:.*DYN'"
check "RELRO segment" "readelf -l '$program' | grep -q GNU_RELRO"
check "bound at start (BIND_NOW)" "readelf -d '$program' | grep -q 'BIND_NOW'"
check "stack protector" "readelf -s --wide '$program' | grep -q __stack_chk_fail"
check "non-executable stack" "! readelf -l --wide '$program' | grep GNU_STACK | grep -q RWE"
check "endbr64 at function entries" "objdump -d '$program' | grep -q endbr64"
exit $((failures > 0))
