#!/usr/bin/env bash
# The MIPS program is linked with musl, whose start-up, unlike glibc's, touches no
# floating-point register: it holds no floating-point instruction at all, so it runs on
# the cores without a floating-point unit that most routers have (24Kc, 74Kc, 1004Kc,
# M14K) without the kernel's FPU emulator, which OpenWrt's kernels are mostly built
# without. The documentation tells router owners so; this holds it true: the code is
# scanned for floating-point instructions, and the program runs its usage text to the end
# on each named qemu core.
#   fpu_less_core.sh QEMU OBJDUMP PROGRAM CORE...
set -u
qemu=$1 objdump=$2 program=$3
shift 3
failures=0
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
# Loads, stores and moves of the coprocessor 1 registers, its branches and every
# arithmetic of a floating-point format (add.s, cvt.d.w, c.eq.d, ...).
fpu='^(l|s)(w|d)x?c1$|^(m[ft]h?c1|[ct]fc1|bc1[ft]l?|bc1(eq|ne)z)$|\.(s|d|ps)$|^cvt\.'
"$objdump" -d "$program" >"$out" || { echo "FAIL: $objdump can't read $program"; exit 1; }
# Through the environment, not -v: awk reads a -v value's backslashes as escapes, and GNU
# awk turns the \. above into a . that matches .word.
fpu=$fpu awk -F'\t' 'NF >= 3 && $3 ~ ENVIRON["fpu"]' "$out" >"$err"
if [ -s "$err" ]; then
  echo "FAIL: floating-point instructions in the program: $(head -5 "$err")"
  failures=$((failures + 1))
else
  echo "ok: no floating-point instruction in the program"
fi
for core in "$@"; do
  "$qemu" -cpu "$core" "$program" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 255 ] && grep -q ': Wrong command line arguments\.$' "$out" &&
    grep -q '^may be used).$' "$out"; then
    echo "ok: on a $core the program runs its usage text to the end (status 255)"
  else
    echo "FAIL: on a $core status $status, not 255 with the usage text: $(head -c 200 "$out" "$err")"
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
