#!/usr/bin/env bash
# packaging/windows/zonewarden-service.cmd under wine's cmd, with a stand-in for
# zonewarden.exe beside it that ends with the statuses each case gives: the file starts
# the program again, after its wait, only after 1 and -2, passes its arguments on each
# time, and ends with the status that it does not start it again after. The wait is the
# stand-in too (ZONEWARDEN_RETRY_WAIT), so that the case sees it and waits no 30 s.
#   service_cmd.sh WINE_RUN PREFIX STAND_IN CMD_FILE WORK
set -u
wine_run=$1 prefix=$2 stand_in=$3 cmd_file=$4 work=$5
failures=0

# case STATUSES EXPECTED_EXIT EXPECTED_LOG (its lines joined by ";")
check() {
  local statuses=$1 expected_exit=$2 expected_log=$3 dir status log
  dir=$work/$(tr ' -' '_m' <<<"$statuses")
  rm -rf "$dir" && mkdir -p "$dir" || return 1
  cp "$stand_in" "$dir/zonewarden.exe" && cp "$stand_in" "$dir/wait.exe" &&
    cp "$cmd_file" "$dir/zonewarden-service.cmd" || return 1
  (cd "$dir" && ZW_STAND_IN_LOG="Z:$dir/log" ZW_STAND_IN_STATUSES=$statuses \
    ZONEWARDEN_RETRY_WAIT="Z:$dir/wait.exe wait" \
    "$wine_run" --prefix "$prefix" cmd /c "Z:$dir/zonewarden-service.cmd" auto -v \
    </dev/null >"$dir/out" 2>&1)
  status=$?
  log=$(tr -d '\r' <"$dir/log" 2>/dev/null | paste -sd ';')
  if [ "$status" = "$expected_exit" ] && [ "$log" = "$expected_log" ]; then
    echo "ok: statuses $statuses: ended with $status after: $log"
  else
    echo "FAIL: statuses $statuses: ended with $status (not $expected_exit) after: $log"
    echo "  expected: $expected_log"
    sed 's/^/  output: /' "$dir/out"
    failures=$((failures + 1))
  fi
}

# A bad command line or settings file (-1, which a Linux shell sees as 255) ends it at once.
check "-1" 255 "run auto -v"
# A died connection and a name not yet resolving are tried again, each after the wait.
check "1 -2 1 -1" 255 "run auto -v;wait;run auto -v;wait;run auto -v;wait;run auto -v"
# Statuses that are not the program's own end the file with them, without a new start.
check "1 0" 0 "run auto -v;wait;run auto -v"
check "3" 3 "run auto -v"
check "254" 254 "run auto -v"
[ "$failures" -eq 0 ]
