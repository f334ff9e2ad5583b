#!/usr/bin/env bash
# A MIPS program on Debian's C library runs floating-point instructions from its very
# start (the C library's start-up saves the floating-point registers), so a core without
# a floating-point unit runs it only where the kernel emulates one. Where none does
# (qemu-user as such a core, or a router's kernel built without the emulator), the program
# stops at once, by SIGILL, before it writes or sends anything: loudly, never half-run.
# The documentation tells router owners so; this holds it true.
#   fpu_less_core.sh QEMU FPU_LESS_CORE PROGRAM
set -u
qemu=$1 core=$2 program=$3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$qemu" -cpu "$core" "$program" >"$out" 2>/dev/null
status=$?
failures=0
[ "$status" -eq $((128 + 4)) ] || { echo "FAIL: status $status on a $core, not 132 (SIGILL)"; failures=1; }
[ ! -s "$out" ] || { echo "FAIL: the program wrote before it stopped: $(head -c 200 "$out")"; failures=1; }
[ "$failures" -eq 0 ] && echo "ok: on a $core, without floating point in the kernel, the program stops at once by SIGILL"
exit "$failures"
