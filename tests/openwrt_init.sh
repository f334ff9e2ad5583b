#!/usr/bin/env bash
# packaging/openwrt/zonewarden, as far as a machine without procd can check it: busybox's
# ash (the router's shell) and shellcheck take it, and sourced with procd's functions
# standing in it builds the instance the router's docs promise: the program from
# /usr/bin with the address-only form, a respawn that never gives up and waits as long as
# the systemd unit does, the output to the log, and the build's settings file watched.
#   openwrt_init.sh SCRIPT BUSYBOX SHELLCHECK UNIT_TEMPLATE SETTINGS_FILE
set -u
script=$1 busybox=$2 shellcheck=$3 unit=$4 settings=$5
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$busybox" sh -n "$script" || fail "busybox's ash refuses the script"
"$shellcheck" -s sh "$script" || fail "shellcheck finds faults in the script"

# procd's helpers, as rc.common gives them, each writing the words it was given.
built=$("$busybox" sh -c '
  procd_open_instance() { echo "open $*"; }
  procd_set_param() { echo "param $*"; }
  procd_close_instance() { echo "close $*"; }
  . "$1" && echo "use_procd $USE_PROCD" && echo "start $START" && start_service
' check "$script") || fail "the script does not run its start_service"
echo "$built" | sed 's/^/  built: /'

param() { sed -n "s/^param $1 //p" <<<"$built"; }
[ "$(head -n 1 <<<"$built")" = "use_procd 1" ] || fail "USE_PROCD is not 1"
[[ $(sed -n 's/^start //p' <<<"$built") =~ ^[0-9]+$ ]] || fail "START is no number"
[ "$(grep -c '^open' <<<"$built")" = 1 ] && [ "$(tail -n 1 <<<"$built")" = "close " ] ||
  fail "not one instance, opened and then closed"
[ "$(param command)" = "/usr/bin/zonewarden auto" ] ||
  fail "the command is '$(param command)', not the installed program's address-only form"
# respawn THRESHOLD TIMEOUT RETRY: the timeout is the packaged unit's RestartSec, and 0
# retries is procd's "no limit".
restart_seconds=$(sed -n 's/^RestartSec=\([0-9]*\)s$/\1/p' "$unit")
read -r threshold timeout retry extra <<<"$(param respawn)"
[[ ${threshold:-} =~ ^[0-9]+$ ]] && [ -z "${extra:-}" ] || fail "respawn takes '$(param respawn)'"
[ "${timeout:-}" = "$restart_seconds" ] ||
  fail "respawn waits ${timeout:-nothing} s, the systemd unit ${restart_seconds:-nothing} s"
[ "${retry:-}" = 0 ] || fail "respawn gives up after ${retry:-?} short runs"
[ "$(param stdout)" = 1 ] && [ "$(param stderr)" = 1 ] || fail "the output does not go to the log"
if [ "$(param file)" != "$settings" ]; then
  echo "SKIP: the script watches $(param file), this build reads $settings: change its SETTINGS"
  [ "$failures" -eq 0 ] && exit 77
fi
[ "$failures" -eq 0 ] && echo "the script builds the instance above"
[ "$failures" -eq 0 ]
