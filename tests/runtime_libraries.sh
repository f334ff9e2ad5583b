#!/usr/bin/env bash
# The program needs the C library alone at run time: any other shared library it names
# (the C++ runtime, libgcc_s, libm) is loaded and relocated at every start for nothing.
# Names each such library and the symbols the program takes from it.
#   runtime_libraries.sh PROGRAM [COMPILER]    (COMPILER finds the libraries to blame)
set -u
program=$1 compiler=${2:-c++}
failures=0
mapfile -t needed < <(readelf -d -W "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ ${#needed[@]} -gt 0 ] || { echo "FAIL: readelf shows no NEEDED entry in $program"; exit 1; }
undefined=$(readelf --dyn-syms -W "$program" | awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u)
for library in "${needed[@]}"; do
  case $library in
    libc.so.* | ld-linux*.so.* | ld-musl-*) continue ;;
  esac
  failures=$((failures + 1))
  path=$("$compiler" -print-file-name="$library")
  blamed=""
  if [ -f "$path" ]; then
    blamed=$(comm -12 <(echo "$undefined") \
      <(readelf --dyn-syms -W "$path" | awk '$7 != "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u) |
      head -n 10 | { command -v c++filt >/dev/null && c++filt || cat; } | tr '\n' ' ')
  fi
  echo "FAIL: $program needs $library, pulled in by: ${blamed:-(symbols not found: $path)}"
done
[ "$failures" = 0 ] && echo "runtime libraries: ${needed[*]}"
exit $((failures > 0))
