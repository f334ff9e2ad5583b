#!/usr/bin/env bash
# Checks the built program for the hardening that shows in the binary. The build names the
# properties its target was built with, so each target is held to what it can have:
#   hardening.sh PROGRAM OBJDUMP PROPERTY...
# OBJDUMP is the target's objdump (the host's can't read another architecture's code).
# Properties: pie, relro, bind-now, stack-protector, noexec-stack, cet, pac-bti, static,
# armv7-vfp, armv5te-soft-float, mips32r2-o32, big-endian, little-endian, page-size-N;
# of a Windows executable: dynamic-base, high-entropy-va, nx-compat, system-dlls.
set -u
program=$1 objdump=$2
shift 2
[ $# -gt 0 ] || { echo "FAIL: the build names no hardening property to check"; exit 1; }
failures=0
check() {
  if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}
disassembly=$(mktemp) headers=$(mktemp)
trap 'rm -f "$disassembly" "$headers"' EXIT
"$objdump" -d "$program" >"$disassembly" || { echo "FAIL: $objdump can't read $program"; exit 1; }
"$objdump" -p "$program" >"$headers"
# segments_aligned PAGE: every segment the kernel loads is aligned to PAGE bytes or more.
segments_aligned() {
  local alignments alignment
  alignments=$(readelf -lW "$program" | awk '$1 == "LOAD" { print $NF }')
  [ -n "$alignments" ] || return 1
  for alignment in $alignments; do
    [ $((alignment)) -ge "$1" ] || return 1
  done
}
format=elf
grep -q 'file format pei-' "$headers" && format=pe
for property in "$@"; do
  case $property in
    pie) check "position-independent executable" "readelf -h '$program' | grep -q 'Type:.*DYN'" ;;
    relro) check "RELRO segment" "readelf -l '$program' | grep -q GNU_RELRO" ;;
    bind-now) check "bound at start (BIND_NOW)" "readelf -d '$program' | grep -q 'BIND_NOW'" ;;
    stack-protector) if [ "$format" = pe ]; then
        check "stack protector" "'$objdump' -t '$program' | grep -q __stack_chk_fail"
      else
        check "stack protector" "readelf -s --wide '$program' | grep -q __stack_chk_fail"
      fi ;;
    noexec-stack)
      check "non-executable stack" "readelf -l --wide '$program' | grep GNU_STACK | grep -qv RWE" ;;
    # The C library's start-up code carries endbr64 whatever the program was built with,
    # so the program's own main must begin with it.
    cet) check "endbr64 at function entries (main's first instruction)" \
      "sed -n '/<main>:/,/^\$/p' '$disassembly' | sed -n 2p | grep -q endbr64" ;;
    # main() calls out, so it saves its return address, signed by pointer authentication.
    pac-bti) check "return address signed in main (paciasp)" \
      "sed -n '/<main>:/,/^\$/p' '$disassembly' | grep -Eq 'paciasp|hint[[:space:]]+#0x19'" ;;
    static) check "statically linked (no interpreter, no shared library)" \
      "! readelf -l '$program' | grep -q INTERP && ! readelf -d '$program' 2>/dev/null | grep -q NEEDED" ;;
    armv7-vfp) check "for ARMv7 with arguments in VFP registers" \
      "readelf -A '$program' | grep -q 'Tag_CPU_arch: v7\$' && readelf -A '$program' | grep -q 'Tag_ABI_VFP_args: VFP registers'" ;;
    armv5te-soft-float) check "for ARMv5TE, floating point in software (no VFP instruction)" \
      "readelf -h '$program' | grep -q 'soft-float ABI' && readelf -A '$program' | grep -q 'Tag_CPU_arch: v5TE\$' && ! readelf -A '$program' | grep -q 'Tag_FP_arch'" ;;
    mips32r2-o32) check "for MIPS32 release 2, o32" \
      "readelf -h '$program' | grep -q 'Flags:.*, o32, mips32r2\$'" ;;
    big-endian | little-endian) check "${property/-/ } byte order" \
      "readelf -h '$program' | grep -q 'Data:.*, ${property/-/ }\$'" ;;
    # Every loaded segment starts on a page of the largest size the target's kernels use.
    page-size-*) check "segments aligned for pages of ${property#page-size-} bytes" \
      "segments_aligned ${property#page-size-}" ;;
    dynamic-base) check "address-space randomisation (DYNAMIC_BASE)" "grep -qw DYNAMIC_BASE '$headers'" ;;
    high-entropy-va) check "high-entropy addresses (HIGH_ENTROPY_VA)" "grep -qw HIGH_ENTROPY_VA '$headers'" ;;
    nx-compat) check "no-execute data (NX_COMPAT)" "grep -qw NX_COMPAT '$headers'" ;;
    # The C++ runtime, libgcc, winpthread and libssp are linked in: a Windows machine has
    # no DLL of theirs.
    system-dlls) check "no DLL beyond the system's ($(sed -n 's/.*DLL Name: //p' "$headers" | tr '\n' ' '))" \
      "grep -q 'DLL Name:' '$headers' && ! grep 'DLL Name:' '$headers' | grep -qiE 'lib[a-z0-9_+-]*\.dll'" ;;
    *) check "known property '$property'" false ;;
  esac
done
exit $((failures > 0))
