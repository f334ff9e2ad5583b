#!/usr/bin/env bash
# Configures the project with settings paths that the program or its systemd unit can't
# carry as they are: each must be refused with the reason; a plain path and paths in
# UTF-8 must configure.
#   configure_refusals.sh CMAKE SOURCE_DIR WORK_DIR
set -u
cmake=$1 source=$2 work=$3
failures=0

# configure PATH: cmake's output, and its status in $status.
configure() {
  rm -rf "$work" && mkdir -p "$work"
  output=$("$cmake" -S "$source" -B "$work" -DZONEWARDEN_BUILD_TESTS=OFF \
    "-DZONEWARDEN_SETTINGS_FILE=$1" 2>&1)
  status=$?
}

while IFS='|' read -r path reason; do
  path=$(printf '%b' "$path")
  configure "$path"
  if [ "$status" = 0 ]; then
    echo "FAIL: '$path' was accepted"
    failures=$((failures + 1))
  elif ! tr -s ' \n' ' ' <<<"$output" | grep -q -F "holds $reason"; then
    echo "FAIL: '$path' was refused without saying it holds $reason:"
    echo "$output" | tail -n 8
    failures=$((failures + 1))
  fi
done <<'CASES'
/etc/zone warden.conf|white space
/etc/zone\twarden.conf|white space
/etc/zone\nwarden.conf|white space
/etc/zw%i.conf|a '%'
/etc/zone\x01warden.conf|a control character
/etc/zone"warden.conf|a quote
/etc/zone'warden.conf|a quote
/etc/zone\\warden.conf|a backslash
/etc/zw:ro|a ':'
/etc/zone\xffwarden.conf|text that is not UTF-8
/etc/caf\xe9.conf|text that is not UTF-8
/etc/caf\xc3|text that is not UTF-8
/etc/zone\x80warden.conf|text that is not UTF-8
/etc/zone\xc3\xa9\xa9warden.conf|text that is not UTF-8
/etc/zone\xc0\xafwarden.conf|text that is not UTF-8
/etc/zone\xe0\x9f\xbfwarden.conf|text that is not UTF-8
/etc/zone\xed\xa0\x80warden.conf|text that is not UTF-8
/etc/zone\xf4\x90\x80\x80warden.conf|text that is not UTF-8
CASES

# Plain, then é as UTF-8, then UTF-8 of each length at the edges of what it may hold:
# U+D7FF and U+E000 on either side of the surrogates, U+10000, the last code point U+10FFFF.
for path in /etc/zonewarden/settings '/etc/caf\xc3\xa9.conf' \
  '/etc/zw\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf'; do
  path=$(printf '%b' "$path")
  configure "$path"
  [ "$status" = 0 ] || { echo "FAIL: '$path' was refused: $output"; failures=$((failures + 1)); }
done
rm -rf "$work"
[ "$failures" = 0 ] && echo "configure refusals: passed"
exit $((failures > 0))
