#!/usr/bin/env bash
# Configures the project with settings paths that the program or its systemd unit can't
# carry as they are: each must be refused with the reason; a plain path must configure.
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
CASES

configure /etc/zonewarden/settings
[ "$status" = 0 ] || { echo "FAIL: a plain path was refused: $output"; failures=$((failures + 1)); }
rm -rf "$work"
[ "$failures" = 0 ] && echo "configure refusals: passed"
exit $((failures > 0))
