#!/usr/bin/env bash
# The update service's man pages against the program: zonewardend.conf(5) names each
# keyword the settings parser takes, with the values it takes, and no other; the
# synopsis of zonewardend(8) is the usage the program prints; each key algorithm the page
# names is one the program takes. A keyword added to the parser, or an option to the
# command line, fails here until its page says it.
#   man_pages.sh PROGRAM SETTINGS_SOURCE CONF_PAGE DAEMON_PAGE MANDOC
set -u
program=$1 settings_source=$2 conf_page=$3 daemon_page=$4 mandoc=$5
status=0

# The parser's table: {"keyword", "VALUES", least, most}, one a line, as "keyword values".
parsed=$(sed -n 's/^ *{"\([a-z0-9-]*\)", "\([^"]*\)", [0-9], [0-9]},$/\1 \2/p' "$settings_source" |
  tr 'A-Z' 'a-z' | sort)
[ -n "$parsed" ] || { echo "FAIL: no keyword table found in $settings_source"; exit 1; }
# The page's entries: ".It Ic keyword Ar value Op Ar value", as "keyword value [value]".
documented=$(sed -n 's/^\.It Ic //p' "$conf_page" |
  sed -E 's/Op Ar ([a-z]+)/[\1]/g; s/Ar //g; s/ +/ /g; s/ $//' | sort)
if [ "$parsed" != "$documented" ]; then
  echo "FAIL: the keywords of zonewardend.conf(5) are not the parser's"
  diff <(echo "$parsed") <(echo "$documented") | sed 's/^</  parser:/; s/^>/  page:  /' | grep -v '^[0-9-]'
  status=1
fi

# The usage lines without "usage:", and the page's rendered synopsis, compared without
# case and blanks' widths; "[domain ...]" and "[DOMAIN...]" are the same.
normal() { tr 'A-Z' 'a-z' | sed -E 's/^ *(usage:)? *//; s/ +/ /g; s/ \.\.\./.../g; s/ $//'; }
usage=$("$program" --help | normal)
synopsis=$("$mandoc" -T ascii -O width=200 "$daemon_page" | sed "s/.\x08//g" |
  sed -n '/^SYNOPSIS$/,/^[A-Z]/{/^ /p}' | normal)
if [ "$usage" != "$synopsis" ]; then
  echo "FAIL: the synopsis of zonewardend(8) is not the program's usage"
  sed 's/^/  program: /' <<<"$usage"
  sed 's/^/  page:    /' <<<"$synopsis"
  status=1
fi

# Each algorithm the page names for a key file is one the program takes: a key of it in
# a settings file of this test's own folder passes --check-config.
algorithms=$("$mandoc" -T ascii -O width=400 "$conf_page" | sed "s/.\x08//g" | tr '\n' ' ' |
  grep -o 'its algorithm [^.]*\.' | grep -o 'hmac-[a-z0-9]*')
[ -n "$algorithms" ] || { echo "FAIL: zonewardend.conf(5) names no key algorithm"; status=1; }
dir=$(mktemp -d) || exit 1
trap 'rm -r "$dir"' EXIT
: >"$dir/users"
printf 'users %s/users\ndomain dyn.example.net\n primary 127.0.0.1 53\n key %s/k.key\n' \
  "$dir" "$dir" >"$dir/settings"
for algorithm in $algorithms; do
  printf 'key "k" { algorithm %s; secret "c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0"; };\n' \
    "$algorithm" >"$dir/k.key"
  if ! out=$("$program" --config "$dir/settings" --check-config 2>&1); then
    echo "FAIL: zonewardend.conf(5) names the key algorithm $algorithm, which the program refuses"
    echo "  $out"
    status=1
  fi
done

[ $status = 0 ] && echo "the man pages name the parser's $(wc -l <<<"$parsed") keywords and the program's usage"
exit $status
