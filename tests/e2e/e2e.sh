#!/usr/bin/env bash
# End-to-end cases of the built program against the loopback service, each in a private
# world of its own (world.sh), with the program's clock running fast where a case needs
# its waits to pass. They prove what only a real run can: the bytes on a real connection
# and their timing, a real receive, the system's resolver and error texts, the host's own
# address, the process list, output into files and pipes, the real settings file, and a
# hostile start. What the unit tables cover case by case is not repeated here.
#
#   e2e.sh CASE     with ZW_CLIENT, ZW_SERVICE, ZW_DOMAIN, ZW_SETTINGS and ZW_WORK set, and
#                   optionally ZW_CLIENT_RUNNER and ZW_FAST_CLOCK_LIBRARY
#
# Every function case_NAME below is a case; CMake registers each one. A line
# "# needs: fast-clock" or "# needs: process-list" right above a case tells CMake to leave
# it out of a build that can't meet it (a static program, an emulator); "fast-socket-clock"
# is the faster clock also for the program's waits on its socket.
#
# Exits 77 (skipped) when the private world can't be made, unless ZONEWARDEN_E2E_REQUIRED=1.
set -u
case_name=${1:?usage: e2e.sh CASE}
source "$(dirname "$0")/world.sh"

world_unavailable() {
  echo "SKIPPED: $*"
  if [ "${ZONEWARDEN_E2E_REQUIRED:-0}" = 1 ]; then
    echo "end-to-end tests are required here (ZONEWARDEN_E2E_REQUIRED=1)"
    exit 1
  fi
  exit 77
}

# A case that needs the faster clock can't do without it.
if grep -B1 -x "case_$case_name() {" "$0" | grep -q -x -E '# needs: fast(-socket)?-clock' &&
   [ ${#fast_clock[@]} -eq 0 ]; then
  world_unavailable "libfaketime is not at hand (Debian package faketime)"
fi

world_enter "$0" "$@"
[ ${#call_number[@]} -gt 0 ] ||
  world_unavailable "the cases know no system call numbers for this processor ($(uname -m))"
world_make "$ZW_WORK/$case_name"
world_hosts "$ZW_DOMAIN=127.0.0.1"

# Under wine the world's own prefix and server are made before anything is timed: the
# cases make theirs one at a time, so on a busy machine a case may queue behind the others
# for longer than any of the program's own waits lasts.
if [ "${ZW_TARGET_SYSTEM:-}" = Windows ] && [ ${#client_runner[@]} -gt 0 ]; then
  "${client_runner[@]}" cmd /c exit </dev/null >"$W/runner-ready.out" 2>&1 ||
    world_unavailable "wine runs no program in this world: $(cat "$W/runner-ready.out")"
fi

failures=0
step=""
fail() {
  echo "FAIL [$case_name${step:+: $step}]: $*"
  failures=$((failures + 1))
}
world_failed() { fail "$@"; }

# --- Running the client ---------------------------------------------------------------

# start_client ARGS...: the client in the background under the fast clock, its streams in
# $W/out and $W/err.
start_client() {
  # Emptied here, not only by the child's redirection: a busy machine may run the waits
  # below before the child has opened them, and they would read the previous step's output.
  : >"$W/out"
  : >"$W/err"
  "${fast_clock[@]}" "${client[@]}" "$@" >"$W/out" 2>"$W/err" &
  client_pid=$!
}

# run_client ARGS...: the client in the foreground; its exit status in $status.
run_client() {
  timeout 20 "${fast_clock[@]}" "${client[@]}" "$@" >"$W/out" 2>"$W/err"
  status=$?
}

# wait_for WHAT COMMAND...: COMMAND must come true within 10 s of real time.
wait_for() {
  local what=$1
  shift
  wait_until 10 "$@" || { fail "$what did not happen"; return 1; }
}

wait_for_wire() { wait_for "$1 bytes on the wire (got $(wire_size))" wire_holds "$1"; }

# arrivals_noted BYTES: the service has noted the time of the receive that brought its
# connection's bytes to BYTES. It writes that line after the bytes themselves, so a wait
# for the wire alone may be over before it, and a service stopped then never writes it.
# Read by the shell itself: a case that stops the client next has until its next resend.
arrivals_noted() {
  local line last=""
  { while read -r line; do last=$line; done <"$W/arrivals"; } 2>/dev/null
  [ "${last%% *}" -ge "$1" ] 2>/dev/null
}

lines_in() { grep -c -F -x -- "$2$line_end" "$1" 2>/dev/null; }
has_lines() { [ "$(lines_in "$1" "$2")" -ge "$3" ]; }

client_ended() { ! client_alive; }

# client_ends_within SECONDS: the client ends by itself within SECONDS of real time, its
# exit status in $status; stopped otherwise, so that the case does not wait for it.
client_ends_within() {
  if ! wait_until "$1" client_ended; then
    fail "the client did not end within $1 s"
    client_stop
    return 1
  fi
  wait "$client_pid"
  status=$?
  client_pid=""
}

# client_living: the program is there and has not ended (a child that has ended stays
# until it is waited for, and kill -0 still finds it). Given a moment first, for a signal
# that is on its way.
client_living() {
  sleep 0.2
  local state
  state=$(sed 's/.*) //' "/proc/$(client_process)/stat" 2>/dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

expect_status() { [ "$status" = "$1" ] || fail "exit status $status, not $1"; }

# expect_file FILE TEXT: FILE, written by the client's console, holds exactly TEXT, each
# newline as the console writes it.
expect_file() {
  printf '%s' "${2//$'\n'/$line_end$'\n'}" >"$1.expected"
  cmp -s "$1" "$1.expected" ||
    fail "$(basename "$1") differs; got:
$(od -An -c "$1" | head -20)
expected:
$(od -An -c "$1.expected" | head -20)"
}

# expect_file_any FILE TEXT...: FILE holds exactly one of the TEXTs.
expect_file_any() {
  local file=$1 text
  shift
  for text in "$@"; do
    printf '%s' "${text//$'\n'/$line_end$'\n'}" >"$file.expected"
    cmp -s "$file" "$file.expected" && return 0
  done
  expect_file "$file" "$1"
}

# expect_running_output TEXT: what the still running client has written is TEXT.
expect_running_output() {
  client_alive || fail "the client ended by itself"
  cp "$W/out" "$W/out.running"
  expect_file "$W/out.running" "$1"
}

# --- Expected bytes -------------------------------------------------------------------

# field WIDTH TEXT: TEXT, then NULs up to WIDTH bytes.
field() {
  printf '%s' "$2"
  head -c $(($1 - ${#2})) /dev/zero
}

# overlay FILE TEXT: TEXT and its NUL written over the start of FILE.
overlay() { printf '%s\0' "$2" | dd of="$1" conv=notrunc status=none; }

# records USERNAME PASSWORD IP DOMAIN RESENDS: what the client must send: the marker record
# ("Dot 51" and its NUL over the username), then the update record (the username and its
# NUL written back over the marker), then RESENDS more update records.
records() {
  local rest="$W/rest" marker="$W/marker" update="$W/update"
  { field 20 "$2"; field 16 "$3"; field 64 "$4"; } >"$rest"
  field 20 "$1" >"$marker" && overlay "$marker" "Dot 51"
  cp "$marker" "$update" && overlay "$update" "$1"
  cat "$marker" "$rest"
  for _ in $(seq 0 "$5"); do cat "$update" "$rest"; done
}

# expect_wire USERNAME PASSWORD IP DOMAIN RESENDS: the service got exactly these records,
# with nothing before, between or after them.
expect_wire() {
  records "$@" >"$W/wire.expected"
  cmp -s "$W/wire" "$W/wire.expected" ||
    fail "wire bytes differ: $(cmp "$W/wire" "$W/wire.expected" 2>&1)
$(od -An -c "$W/wire" | head -20)"
}

# expect_wire_start USERNAME PASSWORD IP DOMAIN RESENDS: the service got these records
# first, whatever came after them.
expect_wire_start() {
  records "$@" >"$W/wire.expected"
  local size
  size=$(stat -c %s "$W/wire.expected")
  [ "$(wire_size)" -ge "$size" ] && cmp -s -n "$size" "$W/wire" "$W/wire.expected" ||
    fail "wire bytes differ: $(cmp -n "$size" "$W/wire" "$W/wire.expected" 2>&1)
$(od -An -c "$W/wire" | head -20)"
}

# --- Expected texts --------------------------------------------------------------------

# What a Windows program's user sees differently (the program under wine): the console
# streams write each newline as CR LF, the system has its own error texts, and the
# program's name is the Windows path the system hands it (the root is drive Z: there).
line_end=""
program_name=$ZW_CLIENT
refused_text="Connection refused"
closed_text="Broken pipe"               # a send after the service's reset of a closed connection
reset_text="Connection reset by peer"   # a send after the service reset it
timed_out_texts=("Connection timed out")  # a send after the system gave up retransmitting
# The texts above are glibc's; the static program takes musl's, which differ for ETIMEDOUT.
if [ "${ZW_C_LIBRARY:-}" = musl ]; then
  timed_out_texts=("Operation timed out")
fi
if [ "${ZW_TARGET_SYSTEM:-}" = Windows ]; then
  line_end=$'\r'
  program_name="Z:${ZW_CLIENT//\//\\}"
  # The texts are the system's own, asked of the system in use by their Winsock numbers:
  # WSAECONNREFUSED, WSAECONNRESET and WSAECONNABORTED. A send into a connection that the
  # service closed or reset fails with WSAECONNRESET; where the system gave up
  # retransmitting, Windows gives WSAECONNABORTED and wine WSAECONNRESET.
  texts=()
  [ -n "${ZW_ERROR_TEXT:-}" ] &&
    mapfile -t texts < <("${client_runner[@]}" "$ZW_ERROR_TEXT" 10061 10054 10053 </dev/null | tr -d '\r')
  [ ${#texts[@]} = 3 ] || { echo "FAIL: the system's error texts are not at hand (ZW_ERROR_TEXT)"; exit 1; }
  refused_text=${texts[0]}
  closed_text=${texts[1]}
  reset_text=${texts[1]}
  timed_out_texts=("${texts[2]}" "${texts[1]}")
fi

reply="Update accepted."
waiting=$'Waiting 10 seconds for remote to update routes...\n'
steps=$'Establishing connection to VESNAL server.\nSending new IP to VESNAL server.\nAwaiting VESNAL server response.\n'
resend=$'Sending IP Update.\n'
shown() { printf '\n%s\n' "$1"; }

usage_text() {
  printf '\n%s: Wrong command line arguments.\nrun like:\n' "$1"
  printf '\n%s\n\n' 'Version .95 (11-30-96)'
  printf '"Zonewarden [IP] [username] [password] [domain] [-v/q/d]"\n'
  printf 'domain should always be "%s", and the IP must be numeric.\n' "$ZW_DOMAIN"
  printf '\n\t\t---OR---\n\n'
  printf 'Zonewarden [username] [password] [-v/q/d]\n"'
  printf 'To do this, you need to be on the "%s" domain.\n' "$ZW_DOMAIN"
  printf 'In both cases, -v prints verbose messages, -q disables all message\n'
  printf 'and -d disables the route update delay (only one of v,q, and d \n'
  printf 'may be used).\n'
}

# resends_follow_the_period: the first byte of each resend reached the service a full
# keep-alive period (300 s on the program's clock) after the record before it began or
# ended, never sooner.
resends_follow_the_period() {
  awk -v period=$((300 * 1000000 / world_speed)) '
    !done && $1 >= 240 { done = $2 }
    !first && $1 > 240 { first = $2 }
    !second && $1 > 360 { second = $2 }
    END {
      if (!second) { print "fewer than two resends arrived"; exit 1 }
      if (first - done < period * 0.9 || second - first < period * 0.9) {
        print "a resend came early: " first - done " and " second - first " us"; exit 1
      }
    }' "$W/arrivals"
}

# resends_within_the_period SPEED: the first two resends reached the service 0.9 to 1.1
# keep-alive periods after the record before each, on the program's clock running SPEED
# times fast.
resends_within_the_period() {
  # Real microseconds times the speed are the program's microseconds.
  awk -v speed="$1" -v period=300000000 '
    !done && $1 >= 240 { done = $2 * speed }
    !first && $1 > 240 { first = $2 * speed }
    !second && $1 > 360 { second = $2 * speed }
    END {
      if (!second) { print "fewer than two resends arrived"; exit 1 }
      split(first - done " " second - first, gaps)
      for (i = 1; i <= 2; ++i) {
        if (gaps[i] < 0.9 * period || gaps[i] > 1.1 * period) {
          printf "resend %d came %.1f s after the record before it, not 270 to 330 s\n", i, gaps[i] / 1e6
          exit 1
        }
      }
    }' "$W/arrivals"
}

# --- The exchange ------------------------------------------------------------------------

# The exact 240 bytes back to back, then 120 bytes every keep-alive period on the same
# connection: a name short enough to keep the marker's tail, and a long one.
# needs: fast-clock
case_wire() {
  local name
  for name in bob abcdefghij; do
    step="username '$name'"
    service_start || return
    start_client 203.0.113.9 "$name" s3cret example.net -d
    wait_for_wire $((240 + 2 * 120))
    wait_until 10 arrivals_noted $((240 + 2 * 120))
    client_stop
    service_stop
    expect_wire "$name" s3cret 203.0.113.9 example.net 2
    resends_follow_the_period || fail "resend timing"
  done
}

# The keep-alive period bounded from both sides on the program's clock: no resend before
# 0.9 periods, none after 1.1. The clock runs a hundred times fast here rather than a
# thousand times, so that the tenth of a period is 0.3 s of real time, which a loaded
# machine's scheduling does not eat up.
# needs: fast-clock
case_resend_period() {
  local speed=100
  service_start || return
  env LD_PRELOAD="$ZW_FAST_CLOCK_LIBRARY" FAKETIME="+0 x$speed" \
    "${client[@]}" 10.0.0.1 bob pw example.net -d >"$W/out" 2>"$W/err" &
  client_pid=$!
  wait_until 30 wire_holds $((240 + 2 * 120)) || fail "two resends did not come ($(wire_size) bytes)"
  wait_until 10 arrivals_noted $((240 + 2 * 120))
  client_stop
  service_stop
  resends_within_the_period "$speed" || fail "resend period"
}

# The waits as the program hands them to the system, each answered at once by strace:
# the route delay of 10 s, then a keep-alive period of 300 s before every resend, on every
# target whatever the size of its time_t and long. With strace in place of the fast
# clock, a static program's resends are checked here too.
# needs: syscall-tracer
case_sleeps() {
  command -v strace >/dev/null || world_unavailable "strace is not installed (Debian package strace)"
  service_start || return
  : >"$W/out"
  : >"$W/err"
  strace -qq -o "$W/sleeps" -e trace=nanosleep,clock_nanosleep \
    -e inject=nanosleep,clock_nanosleep:retval=0:delay_exit=20000 \
    "${client[@]}" 10.0.0.1 bob pw example.net >"$W/out" 2>"$W/err" &
  client_pid=$!
  wait_for_wire $((240 + 3 * 120))
  # The program itself, strace's child, so that strace ends with it.
  kill -TERM "$(client_process)" 2>/dev/null
  wait "$client_pid" 2>/dev/null
  client_pid=""
  service_stop
  expect_wire_start bob pw 10.0.0.1 example.net 3
  # The times as strace decodes the calls' timespec, its one way to show a structure
  # argument: strace's words, but the tracer's, not the kernel's or the program's.
  printf 'tv_sec=%s, tv_nsec=0\n' 10 300 300 300 >"$W/sleeps.expected"
  grep -o 'tv_sec=[0-9]*, tv_nsec=[0-9]*' "$W/sleeps" | head -4 >"$W/sleeps.asked"
  cmp -s "$W/sleeps.asked" "$W/sleeps.expected" ||
    fail "the sleeps asked of the system: $(tr '\n' ' ' <"$W/sleeps.asked"), not $(tr '\n' ' ' <"$W/sleeps.expected")"
  expect_file "$W/out" "$waiting$(shown "$reply")"$'\n'
  expect_file "$W/err" ""
}

# What each mode prints, compared while the client still runs, so nothing may wait in a
# buffer: once the first resend is on the wire, everything before it must be out.
# needs: fast-clock
case_modes() {
  local option expected
  for option in none -v -q -d; do
    step="mode $option"
    service_start || return
    local args=(10.0.0.1 bob pw example.net)
    [ "$option" = none ] || args+=("$option")
    start_client "${args[@]}"
    wait_for_wire $((240 + 120))
    case $option in
      none) expected=$waiting$(shown "$reply")$'\n' ;;
      -v) expected=$waiting$steps$(shown "$reply")$'\n'$resend ;;
      -q) expected="" ;;
      -d) expected=$(shown "$reply")$'\n' ;;
    esac
    expect_running_output "$expected"
    client_stop
    expect_file "$W/err" ""
    service_stop
  done
}

# The one receive on a real connection: at most 1024 bytes, and only what it delivered.
# needs: fast-clock
case_replies() {
  step="longer than 1024 bytes"
  head -c 1500 /dev/zero | tr '\0' 'L' >"$W/reply"
  service_start --reply-file "$W/reply" || return
  start_client 10.0.0.1 bob pw example.net -d
  wait_for_wire 360
  expect_running_output "$(shown "$(head -c 1024 "$W/reply")")"$'\n'
  client_stop
  service_stop

  step="in several pieces"
  printf 'first piece|second piece|third piece' >"$W/reply"
  service_start --reply-file "$W/reply" --pieces 3 || return
  start_client 10.0.0.1 bob pw example.net -d
  wait_for_wire 360
  expect_running_output "$(shown 'first piece|')"$'\n'
  client_stop
  service_stop

  step="none at all"
  ends_at_a_resend "$closed_text" 240 --close-at 240 -- -d
  expect_file "$W/out" $'\n\n'
}

# ends_at_a_resend TEXT BYTES SERVICE-ARGS... -- CLIENT-OPTION: the service goes away as
# its arguments say, having taken at least BYTES of the marker and update records and
# nothing after them; a later resend fails, and the client reports it with TEXT and ends
# with 1. The resends it announced are counted in $resends.
ends_at_a_resend() {
  local text=$1 bytes=$2 service_args=()
  shift 2
  while [ "$1" != -- ]; do service_args+=("$1"); shift; done
  service_start "${service_args[@]}" || return
  run_client 10.0.0.1 bob pw example.net "$2"
  service_stop
  expect_status 1
  expect_file "$W/err" "send: $text"$'\n'
  records bob pw 10.0.0.1 example.net 0 >"$W/wire.expected"
  local taken
  taken=$(wire_size)
  [ "$taken" -ge "$bytes" ] && [ "$taken" -le 240 ] &&
    cmp -s -n "$taken" "$W/wire" "$W/wire.expected" ||
    fail "the service took $taken bytes, not the first $bytes to 240 of the records"
  resends=$(lines_in "$W/out" "${resend%$'\n'}")
}

# expect_announced_resends MOST: the Verbose output is the steps, the reply (or none),
# then one to MOST resends.
expect_announced_resends() {
  local most=$1 shown_reply=$2
  if [ "$resends" -lt 1 ] || [ "$resends" -gt "$most" ]; then
    fail "$resends resends announced, not 1 to $most"
    return
  fi
  local repeated=""
  for _ in $(seq "$resends"); do repeated+=$resend; done
  expect_file "$W/out" "$waiting$steps$shown_reply"$'\n'"$repeated"
}

# A service that goes away after its reply: the client finds out at a resend, reports it
# and ends with 1, so that whoever started it can start it afresh. A close draws a reset
# at the next resend and fails the one after; a reset fails the next resend, as a closed
# connection does where the receive has taken the reset.
# needs: fast-clock
case_service_goes_away() {
  step="close after the reply"
  ends_at_a_resend "$closed_text" 240 --after-reply close -- -v
  expect_announced_resends 2 "$(shown "$reply")"

  step="reset after the reply"
  ends_at_a_resend "$reset_text" 240 --after-reply reset -- -v
  expect_announced_resends 1 "$(shown "$reply")"

  step="close after the reply, Quiet"
  ends_at_a_resend "$closed_text" 240 --after-reply close -- -q
  expect_file "$W/out" ""

  step="close before the update record"
  ends_at_a_resend "$closed_text" 120 --close-at 120 -- -v
  expect_announced_resends 2 $'\n'

  # The receive takes the reset, and the next resend finds the connection closed.
  step="reset before the reply"
  ends_at_a_resend "$closed_text" 240 --reset-at 240 -- -d
  expect_file "$W/out" $'\n\n'

  step="a service that keeps the connection"
  service_start || return
  start_client 10.0.0.1 bob pw example.net -v
  wait_for "three resends" has_lines "$W/out" "${resend%$'\n'}" 3
  client_alive || fail "the client ended while the connection stood"
  client_stop
  service_stop
  expect_file "$W/err" ""
}

# A connection that vanishes without a word: the service's side stays open, but nothing
# reaches it any more (iptables drops it, as a NAT box that forgot the connection would).
# The system retransmits an unanswered resend until net.ipv4.tcp_retries2 runs out; the
# first resend after that fails. The world's own setting starts at Linux's default, 15
# (about 15 minutes); here it is 3, about 3 seconds.
# needs: fast-clock
case_connection_vanishes() {
  # An administrator's tool, in /usr/sbin, which a user's PATH may lack; by the name that
  # does not go through /etc/alternatives, which the world's /etc hides.
  local iptables
  iptables=$(PATH=$PATH:/usr/sbin:/sbin command -v iptables-nft) ||
    world_unavailable "iptables is not installed (Debian package iptables)"
  local retries
  retries=$(cat /proc/sys/net/ipv4/tcp_retries2)
  [ "$retries" = 15 ] || fail "net.ipv4.tcp_retries2 starts at $retries, not 15"
  # A container may give its processes /proc/sys read-only (systemd-nspawn does, but for
  # a private network): the world can't be made there.
  [ -w /proc/sys/net/ipv4/tcp_retries2 ] ||
    world_unavailable "/proc/sys/net is read-only here, so the world can't set its net.ipv4.tcp_retries2"
  echo 3 >/proc/sys/net/ipv4/tcp_retries2 || { fail "can't set net.ipv4.tcp_retries2"; return; }
  # iptables takes a lock under /run, which stays the world's own.
  mount -t tmpfs world-run /run || { fail "can't mount a tmpfs over /run"; return; }
  service_start || return
  start_client 10.0.0.1 bob pw example.net -d
  wait_for_wire 240
  wait_for "the first keep-alive sleep" client_sleeping
  "$iptables" -A OUTPUT -p tcp --dport 50 -j DROP || { fail "iptables refused the rule"; return; }
  client_ends_within 30 || return
  expect_status 1
  expect_file "$W/out" "$(shown "$reply")"$'\n'
  local text texts=()
  for text in "${timed_out_texts[@]}"; do texts+=("send: $text"$'\n'); done
  expect_file_any "$W/err" "${texts[@]}"
  service_stop
  expect_wire bob pw 10.0.0.1 example.net 0
}

# A service that accepts and never answers, then goes away: the one receive waits one
# keep-alive period and no longer, the reply is then none (the two newlines), and the
# keep-alive follows until a resend fails. So the first resend reaches the service two
# periods after the records, as the service's own clock tells. In Quiet, which reads
# nothing, the resends go on at once.
# needs: fast-socket-clock
case_silent_service() {
  step="Normal"
  service_start --no-reply || return
  start_client 10.0.0.1 bob pw example.net
  wait_for_wire 240
  wait_for "the client waiting for the reply" client_waiting_on_socket
  wait_for_wire $((240 + 120))
  wait_until 10 arrivals_noted $((240 + 120))
  awk -v period=$((300 * 1000000 / world_speed)) '
    !done && $1 >= 240 { done = $2 }
    !first && $1 > 240 { first = $2 }
    END { if (first - done < 1.8 * period) { print first - done; exit 1 } }' "$W/arrivals" >"$W/gap" ||
    fail "the first resend came $(cat "$W/gap") us after the records, not two periods"
  wait_for "the empty reply" has_lines "$W/out" "" 2
  service_stop
  client_ends_within 30 || return
  expect_status 1
  expect_file "$W/out" "$waiting"$'\n\n'
  expect_file "$W/err" "send: $closed_text"$'\n'
  expect_wire_start bob pw 10.0.0.1 example.net 0

  step="Quiet"
  service_start --no-reply || return
  start_client 10.0.0.1 bob pw example.net -q
  wait_for_wire $((240 + 2 * 120))
  expect_running_output ""
  client_stop
  service_stop
}

# A service that stops reading (hung, while its system still answers): once the buffers
# of this world's network, small here, are full, a resend can't complete, and one
# keep-alive period later it counts as failed, with the system's text for a timeout. The
# clock runs twice as fast as the world's usual: it takes some eighty resends to fill the
# buffers. No faster: the wait for the reply is a keep-alive period too, 150 ms of real
# time at this speed, and at ten times the usual (30 ms) a client under qemu on a busy
# machine took the reply for none.
# needs: fast-socket-clock
case_service_stops_reading() {
  echo '4096 4096 4096' >/proc/sys/net/ipv4/tcp_wmem &&
    echo '4096 4096 4096' >/proc/sys/net/ipv4/tcp_rmem ||
    world_unavailable "this world can't set its own TCP buffer sizes"
  local speed=2000
  service_start --stop-reading-at 240 || return
  env LD_PRELOAD="$ZW_FAST_CLOCK_LIBRARY" FAKETIME="+0 x$speed" \
    "${client[@]}" 10.0.0.1 bob pw example.net -d >"$W/out" 2>"$W/err" &
  client_pid=$!
  client_ends_within 60 || return
  service_stop
  expect_status 1
  expect_file "$W/out" "$(shown "$reply")"$'\n'
  expect_file "$W/err" "send: ${timed_out_texts[0]}"$'\n'
  expect_wire bob pw 10.0.0.1 example.net 0
}

# The system's own text for a refused connection, after the route delay where the mode
# waits (with the faster clock only: the delay is ten real seconds without it).
case_refused() {
  local option modes=(-d)
  [ ${#fast_clock[@]} -gt 0 ] && modes+=(-q none)
  for option in "${modes[@]}"; do
    step="mode $option"
    if [ "$option" = none ]; then run_client 10.0.0.1 bob pw example.net; else run_client 10.0.0.1 bob pw example.net "$option"; fi
    expect_status 1
    local printed=""
    [ "$option" = none ] && printed=$waiting
    expect_file "$W/out" "$printed"
    expect_file "$W/err" "connect: $refused_text"$'\n'
  done
}

# The service domain goes through the system's resolver before anything else: no output
# at all, status 254, whatever the command line.
case_unresolvable() {
  world_hosts
  local line
  for line in "" "auto" "bob pw -q" "10.0.0.1 bob pw example.net -v" "a b c d e f"; do
    step="arguments '$line'"
    local args=()
    read -r -a args <<<"$line"
    run_client "${args[@]}"
    expect_status 254
    expect_file "$W/out" ""
    expect_file "$W/err" ""
  done
}

# The service's name from a name server of /etc/resolv.conf, with nothing in /etc/hosts:
# the system's DNS lookup, which glibc has built in, and so a static program too. First
# with no name server listening (the name does not resolve), then with one (dnsmasq,
# which looks itself up as root in the world's /etc/passwd).
name_resolves() { getent hosts "$1" >/dev/null; }
case_name_server() {
  command -v dnsmasq >/dev/null || world_unavailable "dnsmasq is not installed (Debian package dnsmasq-base)"
  printf 'hosts: dns\n' >/etc/nsswitch.conf
  printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >/etc/resolv.conf
  printf 'root:x:0:0::/:/bin/sh\n' >/etc/passwd
  world_hosts
  step="no name server"
  run_client 10.0.0.1 bob pw example.net -d
  expect_status 254
  step="a name server"
  dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --user=root \
    --listen-address=127.0.0.1 --bind-interfaces --pid-file= \
    --address="/$ZW_DOMAIN/127.0.0.1" >"$W/dnsmasq.out" 2>&1 &
  local dns_pid=$!
  wait_for "the name server's answer" name_resolves "$ZW_DOMAIN" || { kill "$dns_pid"; return; }
  service_start || { kill "$dns_pid"; return; }
  start_client 10.0.0.1 bob pw example.net -d
  wait_for_wire 240
  client_stop
  service_stop
  kill "$dns_pid"
  wait "$dns_pid" 2>/dev/null
  expect_wire bob pw 10.0.0.1 example.net 0
}

# local_form_sends ADDRESS: the username-and-password form's first exchange carries
# ADDRESS as this machine's own, with the service domain.
local_form_sends() {
  service_start || return 1
  start_client alice pw -d
  wait_for_wire 240
  wait_for "the first keep-alive sleep" client_sleeping
  client_stop
  expect_wire alice pw "$1" "$ZW_DOMAIN" 0
  service_stop
}

# A host table that lists a name's IPv6 address before its IPv4 one, as Debian's own
# does for localhost: the lookups ask for IPv4, so they still give the IPv4 address. A
# name with an IPv6 address only does not resolve for the program.
case_ipv6_hosts() {
  step="IPv6 line first"
  world_hosts "$ZW_DOMAIN=::1" "$ZW_DOMAIN=127.0.0.1" "$world_host_name=2001:db8::23" \
    "$world_host_name=198.51.100.23"
  local_form_sends 198.51.100.23 || return

  # glibc's lookup for IPv4 gives ::1 as 127.0.0.1, so the service is reached; a lookup
  # of any family would give ::1 alone, which the program can't use. musl's lookup for
  # IPv4 gives nothing for it: the program finds no service to reach.
  step="service as ::1 only"
  world_hosts "$ZW_DOMAIN=::1" "$world_host_name=198.51.100.23"
  if [ "${ZW_C_LIBRARY:-}" = musl ]; then
    run_client 10.0.0.1 bob pw "$ZW_DOMAIN" -d
    expect_status 254
    expect_file "$W/out" ""
    expect_file "$W/err" ""
  else
    local_form_sends 198.51.100.23 || return
  fi

  local line
  for line in "10.0.0.1 bob pw example.net -d" "alice pw -d"; do
    step="IPv6 only, arguments '$line'"
    if [ "$line" = "alice pw -d" ]; then
      world_hosts "$ZW_DOMAIN=127.0.0.1" "$world_host_name=2001:db8::23"
    else
      # Not ::1, which glibc gives as 127.0.0.1 to a lookup for IPv4.
      world_hosts "$ZW_DOMAIN=2001:db8::7"
    fi
    local args=()
    read -r -a args <<<"$line"
    run_client "${args[@]}"
    expect_status 254
    expect_file "$W/out" ""
    expect_file "$W/err" ""
  done
}

# The whole usage text reaches a file, and the status the shell sees is 255.
case_usage() {
  local line
  for line in "" "-v" "a b c d -V" "a b c d -q -v"; do
    step="arguments '$line'"
    local args=()
    read -r -a args <<<"$line"
    run_client "${args[@]}"
    expect_status 255
    expect_file "$W/out" "$(usage_text "$program_name")"$'\n'
    expect_file "$W/err" ""
  done
  step="overlong password"
  run_client 10.0.0.1 bob 12345678901234567890 example.net
  expect_status 255
  expect_file "$W/out" "$(usage_text "$program_name")"$'\n'
  expect_file "$W/err" $'password is too long (at most 19 characters).\n'
}

# Username and password only: the address is the first the system's resolver gives for
# the host's own name that is not loopback, the domain the service's.
case_local_address() {
  local lines
  for lines in real loopback-then-real; do
    step="host with an address ($lines)"
    if [ "$lines" = real ]; then
      world_hosts "$ZW_DOMAIN=127.0.0.1" "$world_host_name=198.51.100.23"
    else
      # As Debian and Raspberry Pi OS write it, with the host's real line after it.
      world_hosts "$ZW_DOMAIN=127.0.0.1" "$world_host_name=127.0.1.1" \
        "$world_host_name=198.51.100.23"
    fi
    local_form_sends 198.51.100.23 || return
  done

  local hosts
  for hosts in none loopback-only; do
    step="host without an address ($hosts)"
    if [ "$hosts" = none ]; then
      world_hosts "$ZW_DOMAIN=127.0.0.1"
    else
      world_hosts "$ZW_DOMAIN=127.0.0.1" "$world_host_name=127.0.1.1"
    fi
    service_start || return
    run_client alice pw -v
    service_stop
    expect_status 254
    expect_file "$W/out" ""
    expect_file "$W/err" ""
    [ -e "$W/wire" ] && fail "a connection was made"
  done
}

# More loopback lines for the host's name than the lookup keeps addresses, 127.0.1.1 to
# 127.0.1.16, then its real one: the loopback lines take none of the lookup's room.
case_local_address_behind_loopback_lines() {
  local n lines=("$ZW_DOMAIN=127.0.0.1")
  for n in $(seq 1 16); do lines+=("$world_host_name=127.0.1.$n"); done
  world_hosts "${lines[@]}" "$world_host_name=198.51.100.23"
  local_form_sends 198.51.100.23
}

# More addresses for the host's name than the lookup keeps, 198.51.100.1 to
# 198.51.100.20: the lookup fills its room and no more, and the first is sent.
case_local_address_past_the_room() {
  local n lines=("$ZW_DOMAIN=127.0.0.1")
  for n in $(seq 1 20); do lines+=("$world_host_name=198.51.100.$n"); done
  world_hosts "${lines[@]}"
  local_form_sends 198.51.100.1
}

# process_list_shows_name_alone: the running client's command line, as Linux shows it, is
# the program's name and its NUL: the password gone, and no run of NULs that would count
# its characters.
process_list_shows_name_alone() {
  # Copied first: cmp -s goes by the files' sizes, and /proc gives this one's as 0.
  cat "/proc/$client_pid/cmdline" >"$W/cmdline"
  client_alive || { fail "the client ended before its command line was read"; return; }
  grep -q -a hunter2 "$W/cmdline" &&
    fail "the process list shows the password: $(tr '\0' ' ' <"$W/cmdline")"
  printf '%s\0' "$ZW_CLIENT" >"$W/cmdline.expected"
  cmp -s "$W/cmdline" "$W/cmdline.expected" ||
    fail "unexpected process list: $(od -An -c "$W/cmdline" | head -5)"
}

# The password on the command line leaves the process list before the service's name is
# looked up, which is before the first byte goes out.
# needs: process-list
case_process_list() {
  service_start || return
  start_client 10.0.0.1 bob hunter2 example.net -d
  wait_for_wire 240
  process_list_shows_name_alone
  client_stop
  service_stop
}

# The scrubbed command line during a lookup that hangs: the service's name goes to a name
# server that takes the query and never answers, and the password is gone while the
# system's resolver waits on its socket for the answer.
# needs: process-list
case_process_list_during_lookup() {
  printf 'hosts: dns\n' >/etc/nsswitch.conf
  printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n' >/etc/resolv.conf
  world_hosts
  rm -f "$W/silent-ready"
  "$ZW_SERVICE" --silent-udp --port 53 --ready "$W/silent-ready" >"$W/silent.out" 2>&1 &
  local server_pid=$!
  if wait_for "the silent name server" test -e "$W/silent-ready"; then
    # Without the faster clock, which would cut the resolver's wait short.
    "${client[@]}" 10.0.0.1 bob hunter2 example.net -d >"$W/out" 2>"$W/err" &
    client_pid=$!
    wait_for "the lookup's wait for an answer" client_waiting_on_socket &&
      process_list_shows_name_alone
    client_stop
  fi
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null
}

# System calls interrupted before they do anything, and sends and reads cut short: the
# records still go out whole, the settings file is read whole, every sleep lasts its time
# and no longer (an interrupted one goes on with the time it had left). The clock runs a
# hundred times fast, as in case_resend_period.
# needs: preload
case_interrupted_calls() {
  [ ${#fast_clock[@]} -gt 0 ] || { fail "libfaketime is not at hand"; return; }
  settings_folder_ready || return
  settings 'alice s3cret example.net\n'
  service_start || return
  local speed=100
  env LD_PRELOAD="$ZW_SHIM $ZW_FAST_CLOCK_LIBRARY" FAKETIME="+0 x$speed" \
    "${client[@]}" auto -d >"$W/out" 2>"$W/err" &
  client_pid=$!
  wait_until 30 wire_holds $((240 + 2 * 120)) || fail "two resends did not come ($(wire_size) bytes)"
  wait_until 10 arrivals_noted $((240 + 2 * 120))
  expect_running_output "$(shown "$reply")"$'\n'
  client_stop
  service_stop
  expect_wire alice s3cret AUTO example.net 2
  expect_file "$W/err" ""
  resends_within_the_period "$speed" || fail "resend timing"
}

# run_with_shim SETTING ARGS...: the client in the foreground with the shim, set so, and
# the real clock; its exit status in $status.
run_with_shim() {
  timeout 20 env "$1" LD_PRELOAD="$ZW_SHIM" "${client[@]}" "${@:2}" >"$W/out" 2>"$W/err"
  status=$?
}

# System calls that fail after part of their work: a send that has moved part of a record
# is a failed send, reported, with nothing after it; a settings file whose read fails
# after some bytes is an unreadable file, never the part that came.
# needs: preload
case_calls_failing_midway() {
  step="send"
  service_start || return
  run_with_shim ZW_SHIM_SEND_FAILS_AFTER=130 10.0.0.1 bob pw example.net -d
  # The client may end before the service has read what came: it reads it all first.
  wait_for_wire 130
  service_stop
  expect_status 1
  expect_file "$W/out" ""
  expect_file "$W/err" "send: $reset_text"$'\n'
  records bob pw 10.0.0.1 example.net 0 >"$W/wire.expected"
  [ "$(wire_size)" = 130 ] && cmp -s -n 130 "$W/wire" "$W/wire.expected" ||
    fail "the service took $(wire_size) bytes, not the records' first 130"

  step="settings file"
  settings_folder_ready || return
  settings 'alice s3cret example.net\n'
  # The whole first line comes before the failure: only a read taken whole may count.
  run_with_shim ZW_SHIM_READ_FAILS_AFTER=25 auto -d
  expect_status 255
  expect_file "$W/err" "File $ZW_SETTINGS invalid.  Should be [username] [password] [domain]."$'\n'
  expect_file "$W/out" "$(usage_text "$program_name")"$'\n'
}

# --- A hostile start -----------------------------------------------------------------------

# Standard streams closed by whoever started the program: the socket must not take their
# descriptors, or the console's output would go into the connection. Without the faster
# clock, whose library opens a descriptor of its own and so would hide the fault; the
# client's first keep-alive sleep says that it has written all it writes before it.
case_closed_streams() {
  local stream
  for stream in out err in out-and-err; do
    step="standard $stream closed"
    service_start || return
    local args=(10.0.0.1 bob pw example.net -d)
    case $stream in
      out) "${client[@]}" "${args[@]}" >&- 2>"$W/err" & ;;
      err) "${client[@]}" "${args[@]}" >"$W/out" 2>&- & ;;
      in) "${client[@]}" "${args[@]}" <&- >"$W/out" 2>"$W/err" & ;;
      out-and-err) "${client[@]}" "${args[@]}" >&- 2>&- & ;;
    esac
    client_pid=$!
    wait_for_wire 240
    wait_for "the first keep-alive sleep" client_sleeping
    client_alive || fail "the client ended"
    # A Windows program's streams are handles, which no socket can take; under wine the
    # descriptor numbers are wine's own. There the wire alone tells.
    if [ "${ZW_TARGET_SYSTEM:-}" != Windows ]; then
      local number
      for number in $(case $stream in in) echo 0 ;; out) echo 1 ;; err) echo 2 ;; out-and-err) echo 1 2 ;; esac); do
        [ "$(readlink "/proc/$(client_process)/fd/$number")" = /dev/null ] ||
          fail "descriptor $number is $(readlink "/proc/$(client_process)/fd/$number"), not the null device"
      done
    fi
    client_stop
    service_stop
    expect_wire bob pw 10.0.0.1 example.net 0
  done
}

# A standard stream closed where the start-up can't open the null device in its place (a
# bare container's /dev has none): the socket must still never take the stream's
# descriptor. The mode that prints the most before connecting and the one that prints the
# reply with standard output closed, and the latter with the error stream closed, alone
# and with standard output. In real time, as in case_closed_streams.
# needs: unix-descriptors
case_no_null_device() {
  local run option closed
  for run in "-d out" "-v out" "-d err" "-d out-and-err"; do
    read -r option closed <<<"$run"
    step="mode $option, $closed closed"
    service_start || return
    # The client's own /dev, without the null device.
    local start=(unshare --mount bash -c 'mount -t tmpfs world-dev /dev && exec "$@"' no-null-device
                 "${client[@]}" 10.0.0.1 bob pw example.net "$option")
    : >"$W/err"
    case $closed in
      out) "${start[@]}" >&- 2>"$W/err" & ;;
      err) "${start[@]}" >"$W/out" 2>&- & ;;
      out-and-err) "${start[@]}" >&- 2>&- & ;;
    esac
    client_pid=$!
    # The route delay of -v comes first, ten seconds of real time.
    wait_until 30 wire_holds 240 || fail "240 bytes on the wire (got $(wire_size)) did not happen"
    wait_for "the first keep-alive sleep" client_sleeping
    client_living || fail "the client ended"
    local number
    for number in 0 1 2; do
      case $(readlink "/proc/$(client_process)/fd/$number") in
        socket:*) fail "descriptor $number is the socket" ;;
      esac
    done
    client_stop
    service_stop
    expect_wire bob pw 10.0.0.1 example.net 0
    expect_file "$W/err" ""
  done
}

# The console's files at the file-size limit (ulimit -f): every write to them fails, as
# into a pipe without a reader, and the keep-alive goes on. The statuses the program ends
# with by itself stay as they are. The limit is one block (1024 bytes) with the files full
# to it, not 0: the faster clock's library writes a file of its own when it starts. Where
# the clock runs fast, the resends too.
# needs: unix-signals
at_size_limit() {
  (ulimit -f 1 && exec "$@" >>"$W/out" 2>>"$W/err")
}
full_console_files() {
  head -c 1024 /dev/zero | tr '\0' 'f' >"$W/out"
  cp "$W/out" "$W/err"
  cp "$W/out" "$W/full"
}
case_file_size_limit() {
  step="usage text"
  full_console_files
  at_size_limit timeout 20 "${fast_clock[@]}" "${client[@]}"
  status=$?
  expect_status 255
  cmp -s "$W/out" "$W/full" || fail "standard output grew past its limit"
  step="overlong password"
  full_console_files
  at_size_limit timeout 20 "${fast_clock[@]}" "${client[@]}" 10.0.0.1 bob 12345678901234567890 \
    example.net
  status=$?
  expect_status 255
  cmp -s "$W/err" "$W/full" || fail "the error stream grew past its limit"
  step="refused connection"
  full_console_files
  at_size_limit timeout 20 "${fast_clock[@]}" "${client[@]}" 10.0.0.1 bob pw example.net -d
  status=$?
  expect_status 1
  cmp -s "$W/err" "$W/full" || fail "the error stream grew past its limit"
  step="unresolvable"
  world_hosts
  full_console_files
  at_size_limit timeout 20 "${fast_clock[@]}" "${client[@]}" 10.0.0.1 bob pw example.net -d
  status=$?
  expect_status 254
  world_hosts "$ZW_DOMAIN=127.0.0.1"

  local option resends=0
  [ ${#fast_clock[@]} -gt 0 ] && resends=2
  for option in none -v -d; do
    step="mode $option"
    service_start || return
    local args=(10.0.0.1 bob pw example.net)
    [ "$option" = none ] || args+=("$option")
    full_console_files
    (ulimit -f 1 && exec "${fast_clock[@]}" "${client[@]}" "${args[@]}" >>"$W/out" 2>>"$W/err") &
    client_pid=$!
    # Without the faster clock, the route delay is ten seconds of real time.
    wait_until 30 wire_holds $((240 + resends * 120)) ||
      fail "$((240 + resends * 120)) bytes on the wire (got $(wire_size)) did not happen"
    wait_for "a keep-alive sleep" client_sleeping
    client_living || fail "the client ended at a console write"
    client_stop
    service_stop
    cmp -s "$W/out" "$W/full" || fail "standard output grew past its limit"
    expect_wire_start bob pw 10.0.0.1 example.net "$resends"
  done
}

# A log reader that goes away: later console writes fail, and the keep-alive goes on.
# needs: fast-clock
case_reader_leaves() {
  service_start || return
  # The reader takes the first line and leaves; the client's next write meets a broken pipe.
  { "${fast_clock[@]}" "${client[@]}" 10.0.0.1 bob pw example.net -v 2>"$W/err" & echo $! >"$W/pid"; } |
    head -n 1 >"$W/out"
  client_pid=$(cat "$W/pid")
  wait_for_wire $((240 + 3 * 120))
  client_alive || fail "the client ended when its reader left"
  client_stop
  expect_file "$W/out" "$waiting"
  expect_file "$W/err" ""
  service_stop
}

# --- The settings file -------------------------------------------------------------

# settings BYTES: the settings file, written with printf's %b escapes.
settings() { printf '%b' "$1" >"$ZW_SETTINGS"; }

# Outside /etc, the settings file's folder gets a tmpfs of its own in this world.
settings_folder_ready() {
  local folder
  folder=$(dirname "$ZW_SETTINGS")
  case $folder in /etc | /etc/*) mkdir -p "$folder"; return 0 ;; esac
  [ -d "$folder" ] || { fail "$folder does not exist here"; return 1; }
  mount -t tmpfs world-settings "$folder"
}

# settings_exchange ADDRESS USERNAME PASSWORD IP DOMAIN: one exchange in the address-only
# form, and the records it sent.
settings_exchange() {
  service_start || return
  start_client "$1" -d
  wait_for_wire 240
  wait_for "the first keep-alive sleep" client_sleeping
  client_stop
  expect_wire "$2" "$3" "$4" "$5" 0
  expect_file "$W/err" ""
  service_stop
}

# The real file through the real reads: text-mode line ends, bytes as they are, the
# 499-character limit.
case_settings_file() {
  settings_folder_ready || return
  settings 'alice s3cret example.net\n'
  step="address auto"
  settings_exchange auto alice s3cret AUTO example.net
  step="numeric address"
  settings_exchange 10.1.1.1 alice s3cret 10.1.1.1 example.net

  step="crlf"
  settings 'alice s3cret example.net\r\nsecond line\r\n'
  settings_exchange 1.2.3.4 alice s3cret 1.2.3.4 example.net

  step="last line without a line feed, closed by 0x1a"
  settings '\t alice \v s3cret  example.net\x1a'
  settings_exchange 1.2.3.4 alice s3cret 1.2.3.4 example.net

  step="more than three words, bytes above 0x7f"
  settings 'b\xe9b pa\x01ss dom\xff.example extra words\n'
  settings_exchange 1.2.3.4 $'b\xe9b' $'pa\x01ss' 1.2.3.4 $'dom\xff.example'

  step="first line longer than 499 characters"
  settings "$(printf '%480s' '')u p $(printf 'd%.0s' $(seq 40))\n"
  settings_exchange 1.2.3.4 u p 1.2.3.4 ddddddddddddddd
}

# A settings file that is a pipe whose writer keeps it open: the first line is enough,
# and nothing behind it is taken.
case_settings_pipe() {
  settings_folder_ready || return
  rm -f "$ZW_SETTINGS" && mkfifo "$ZW_SETTINGS"
  service_start || return
  start_client auto -d
  exec 3>"$ZW_SETTINGS"  # meets the client's open
  printf 'alice s3cret example.net\n' >&3
  wait_for_wire 240
  wait_for "the first keep-alive sleep" client_sleeping
  # A reader of our own first, or the write below would meet a pipe without one.
  exec 4<"$ZW_SETTINGS"
  printf 'second line\n' >&3
  exec 3>&-
  [ "$(timeout 5 cat <&4)" = "second line" ] || fail "the client took more than the first line"
  exec 4<&-
  client_stop
  expect_wire alice s3cret AUTO example.net 0
  service_stop
}

# terminal_start LINK [ARGS...]: the far side of a fresh pseudo-terminal, of a private
# set of terminals in this world; LINK names the terminal once it stands. What is written
# to descriptor 7 is typed on it; closing 7 hangs it up.
terminal_start() {
  if [ ! -e "$W/pts-ready" ]; then
    mount -t devpts -o newinstance,ptmxmode=0666 world-pts /dev/pts &&
      mount --bind /dev/pts/ptmx /dev/ptmx || { fail "no private terminals here"; return 1; }
    : >"$W/pts-ready"
  fi
  local link=$1
  shift
  exec 7> >(exec "$ZW_TERMINAL" --link "$link" "$@")
  terminal_pid=$!
  wait_for "the terminal" test -L "$link"
}

# terminal_hang_up: the end of what is typed; the terminal's far side takes what was
# written to the terminal last and hangs it up, and is gone once the hang-up is done.
terminal_hang_up() {
  exec 7>&-
  wait_for "the terminal's hang-up" terminal_ended
}
terminal_ended() { ! kill -0 "$terminal_pid" 2>/dev/null; }

# A terminal as the settings file, opened by a program that leads its own session (as a
# service manager or setsid starts it): the terminal must not become the program's
# controlling terminal, whose hang-up would end it.
case_settings_terminal() {
  settings_folder_ready || return
  rm -f "$ZW_SETTINGS"
  service_start || return
  terminal_start "$ZW_SETTINGS" || return
  local resends=0
  [ ${#fast_clock[@]} -gt 0 ] && resends=2
  setsid "${fast_clock[@]}" "${client[@]}" auto -d >"$W/out" 2>"$W/err" 7>&- &
  client_pid=$!
  printf 'alice s3cret example.net\n' >&7
  wait_for_wire 240
  wait_for "the first keep-alive sleep" client_sleeping
  terminal_hang_up
  wait_for_wire $((240 + resends * 120))
  client_living || fail "the client ended when the terminal hung up"
  client_stop
  service_stop
  expect_wire_start alice s3cret AUTO example.net "$resends"
  expect_file "$W/err" ""
}

# The reply with bytes that would drive a terminal: byte for byte into a file, and on a
# terminal each byte outside printable ASCII (but tab and line feed) in octal.
case_reply_on_terminal() {
  printf 'Update \033]0;owned\007accepted.\r\n\tline\xff\\end' >"$W/reply"
  step="into a file"
  service_start --reply-file "$W/reply" || return
  start_client 10.0.0.1 bob pw example.net -d
  wait_for_wire 240
  wait_for "the first keep-alive sleep" client_sleeping
  local bytes
  bytes=$(cat "$W/reply"; printf x)
  bytes=$'\n'${bytes%x}$'\n'
  printf '%s' "${bytes//$'\n'/$line_end$'\n'}" >"$W/out.expected-bytes"
  cmp -s "$W/out" "$W/out.expected-bytes" || fail "the file's reply differs: $(od -An -c "$W/out")"
  client_stop
  service_stop

  step="on a terminal"
  service_start --reply-file "$W/reply" || return
  terminal_start "$W/tty" --raw --capture "$W/shown" || return
  "${fast_clock[@]}" "${client[@]}" 10.0.0.1 bob pw example.net -d >"$W/tty" 2>"$W/err" 7>&- &
  client_pid=$!
  wait_for_wire 240
  wait_for "the first keep-alive sleep" client_sleeping
  client_stop
  service_stop
  terminal_hang_up
  printf '\nUpdate \\033]0;owned\\007accepted.\\015\n\tline\\377\\end\n' >"$W/shown.expected"
  if [ "${ZW_TARGET_SYSTEM:-}" = Windows ]; then
    # Wine shows a Windows program's console on the terminal through control sequences of
    # its own: cursor moves for blanks and tabs, CR LF. Without those, and without blanks,
    # the program's text must be there as it is elsewhere.
    tr -d '\r \t' <"$W/shown" | sed $'s/\x1b\\[[0-9;?]*[A-Za-z]//g' >"$W/shown.text"
    tr -d ' \t' <"$W/shown.expected" >"$W/shown.expected-text"
    mv "$W/shown.text" "$W/shown"
    mv "$W/shown.expected-text" "$W/shown.expected"
  fi
  cmp -s "$W/shown" "$W/shown.expected" ||
    fail "the terminal was shown: $(od -An -c "$W/shown"), not $(od -An -c "$W/shown.expected")"
}

# Every bad file gives the one message, the usage text and status 255; nothing is sent.
case_settings_file_bad() {
  settings_folder_ready || return
  local message="File $ZW_SETTINGS invalid.  Should be [username] [password] [domain]."
  service_start || return
  local kind
  for kind in missing unreadable empty empty-first-line blank-first-line two-words \
              third-word-past-499; do
    step=$kind
    rm -rf "$ZW_SETTINGS"
    case $kind in
      missing) ;;
      unreadable) mkdir "$ZW_SETTINGS" ;;
      empty) settings '' ;;
      empty-first-line) settings '\nalice s3cret example.net\n' ;;
      blank-first-line) settings ' \t \r\nalice s3cret example.net\n' ;;
      two-words) settings 'alice s3cret\n' ;;
      third-word-past-499) settings "$(printf '%495s' '')a b c\n" ;;
    esac
    run_client auto -q
    expect_status 255
    expect_file "$W/err" "$message"$'\n'
    expect_file "$W/out" "$(usage_text "$program_name")"$'\n'
  done

  step="word too long"
  rm -rf "$ZW_SETTINGS"
  settings 'alice s3cret 1234567890123456789012345678901234567890123456789012345678901234\n'
  run_client auto
  expect_status 255
  expect_file "$W/err" $'domain is too long (at most 63 characters).\n'
  expect_file "$W/out" "$(usage_text "$program_name")"$'\n'

  step=""
  [ "$(wire_size)" = 0 ] || fail "something was sent"
  [ -e "$W/wire" ] && fail "a connection was made"
}

declare -F "case_$case_name" >/dev/null || { echo "no case '$case_name'"; exit 2; }
"case_$case_name"
client_stop
service_stop
if [ "$failures" -gt 0 ]; then
  echo "$case_name: $failures failure(s); files in $W"
  exit 1
fi
echo "$case_name: passed"
