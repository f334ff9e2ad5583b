#!/usr/bin/env bash
# End-to-end tests of the built client against the loopback service, each case in a
# private world: its own user, network, mount and host-name namespaces, loopback up, a
# tmpfs over /etc with the case's own hosts, nsswitch.conf and settings file, and the
# client under faketime at 300 times the speed of the clock, so that the 10-second and
# 300-second waits pass in milliseconds. Nothing of the host is touched.
#
#   e2e.sh CASE       with ZW_CLIENT, ZW_SERVICE, ZW_DOMAIN, ZW_SETTINGS and ZW_WORK set
#
# Exits 77 (skipped) when the private world can't be made, unless ZONEWARDEN_E2E_REQUIRED=1.
set -u
export LC_ALL=C
case_name=${1:?usage: e2e.sh CASE}

skip() {
  echo "SKIPPED: $*"
  if [ "${ZONEWARDEN_E2E_REQUIRED:-0}" = 1 ]; then
    echo "end-to-end tests are required here (ZONEWARDEN_E2E_REQUIRED=1)"
    exit 1
  fi
  exit 77
}

if [ -z "${ZW_E2E_INSIDE:-}" ]; then
  for tool in unshare ip timeout cmp od; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  compgen -G '/usr/lib/*/faketime/libfaketime.so.1' >/dev/null ||
    skip "libfaketime is not installed (Debian package faketime)"
  unshare --user --map-root-user --net --mount --uts true 2>/dev/null ||
    skip "this system does not let the tests make user, network and mount namespaces"
  exec unshare --user --map-root-user --net --mount --uts env ZW_E2E_INSIDE=1 bash "$0" "$@"
fi

# --- The private world ----------------------------------------------------------------

W="$ZW_WORK/$case_name"
rm -rf "$W" && mkdir -p "$W" || exit 1
ip link set lo up || exit 1
mount -t tmpfs -o mode=755 e2e-etc /etc || exit 1
printf 'hosts: files\n' >/etc/nsswitch.conf
hostname e2e-box

failures=0
fail() {
  echo "FAIL [$case_name${step:+: $step}]: $*"
  failures=$((failures + 1))
}

# hosts NAME=ADDRESS...: the lookup table of the world.
hosts() {
  : >/etc/hosts
  for entry in "$@"; do printf '%s %s\n' "${entry#*=}" "${entry%%=*}" >>/etc/hosts; done
}
hosts "$ZW_DOMAIN=127.0.0.1"

service_pid=""
client_pid=""

# The faketime wrapper runs the program as its child and reports the child's signal on
# the error stream; preloading its library directly keeps the client's pid and streams
# its own.
faketime_library=$(compgen -G '/usr/lib/*/faketime/libfaketime.so.1' | head -n 1)
fast_clock=(env LD_PRELOAD="$faketime_library" FAKETIME='+0 x300')

# start_service ARGS...: the loopback service on port 50, recording into $W/wire.
start_service() {
  rm -f "$W/wire" "$W/ready"
  "$ZW_SERVICE" --capture "$W/wire" --ready "$W/ready" "$@" >"$W/service.out" 2>&1 &
  service_pid=$!
  for _ in $(seq 100); do
    [ -e "$W/ready" ] && return 0
    sleep 0.05
  done
  fail "the loopback service did not start: $(cat "$W/service.out")"
  return 1
}

stop_service() {
  [ -n "$service_pid" ] && { kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; }
  service_pid=""
}

# start_client ARGS...: the client in the background, its streams in $W/out and $W/err.
start_client() {
  "${fast_clock[@]}" "$ZW_CLIENT" "$@" >"$W/out" 2>"$W/err" &
  client_pid=$!
}

# run_client ARGS...: the client in the foreground; its exit status in $status.
run_client() {
  timeout 20 "${fast_clock[@]}" "$ZW_CLIENT" "$@" >"$W/out" 2>"$W/err"
  status=$?
}

client_alive() { kill -0 "$client_pid" 2>/dev/null; }

# stop_client: stopped from outside, as a user or the service manager stops it.
stop_client() {
  kill -TERM "$client_pid" 2>/dev/null
  wait "$client_pid" 2>/dev/null
  client_pid=""
}

wire_size() { stat -c %s "$W/wire" 2>/dev/null || echo 0; }

# wait_for_wire N: until the service has N bytes (at most 15 s of real time).
wait_for_wire() {
  for _ in $(seq 300); do
    [ "$(wire_size)" -ge "$1" ] && return 0
    sleep 0.05
  done
  fail "the service got $(wire_size) bytes, not $1"
  return 1
}

# wait_for_text FILE TEXT: until FILE holds TEXT (at most 10 s).
wait_for_text() {
  for _ in $(seq 200); do
    grep -q -F -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# field WIDTH TEXT: TEXT followed by NULs up to WIDTH bytes.
field() {
  printf '%s' "$2"
  head -c $(($1 - ${#2})) /dev/zero
}

# The username field of the marker record, and of the update record after it: "Dot 51"
# stays behind a name shorter than six characters.
marker_username() {
  local name=$1
  printf 'Dot 51\0'
  if [ ${#name} -ge 7 ]; then field 13 "${name:7}"; else head -c 13 /dev/zero; fi
}
update_username() {
  local name=$1 marker="Dot 51"
  if [ ${#name} -ge 6 ]; then field 20 "$name"; return; fi
  local tail=${marker:$((${#name} + 1))}
  printf '%s\0%s' "$name" "$tail"
  head -c $((20 - ${#name} - 1 - ${#tail})) /dev/zero
}

# record KIND USERNAME PASSWORD IP DOMAIN: 120 bytes as the client must send them.
record() {
  "$1_username" "$2"
  field 20 "$3"
  field 16 "$4"
  field 64 "$5"
}

# expect_wire USERNAME PASSWORD IP DOMAIN RESENDS: the marker, the update record, and
# RESENDS more update records, with nothing before, between or after them.
expect_wire() {
  {
    record marker "$1" "$2" "$3" "$4"
    for _ in $(seq 0 "$5"); do record update "$1" "$2" "$3" "$4"; done
  } >"$W/wire.expected"
  cmp -s "$W/wire" "$W/wire.expected" ||
    fail "wire bytes differ: $(cmp "$W/wire" "$W/wire.expected" 2>&1)
$(od -An -c "$W/wire" | head -20)"
}

# expect_stream NAME: $W/NAME equals what the command writes to standard output.
expect_stream() {
  local name=$1
  shift
  "$@" >"$W/$name.expected"
  cmp -s "$W/$name" "$W/$name.expected" ||
    fail "$name differs; got:
$(od -An -c "$W/$name" | head -20)
expected:
$(od -An -c "$W/$name.expected" | head -20)"
}

nothing() { :; }
text() { printf '%s' "$@"; }
reply_shown() { printf '\n%s\n' "$1"; }
waiting() { printf 'Waiting 10 seconds for remote to update routes...\n'; }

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

expect_status() {
  [ "$status" = "$1" ] || fail "exit status $status, not $1"
}

# --- Cases ------------------------------------------------------------------------------

# The exact 240 bytes back to back, then 120 bytes every 300 seconds on the same
# connection, for names around the marker's length.
case_wire() {
  for name in "" bob abcde abcdef abcdefghij nineteen-character; do
    step="username '$name'"
    start_service || return
    start_client 203.0.113.9 "$name" s3cret example.net -d
    wait_for_wire $((240 + 2 * 120))
    stop_client
    expect_wire "$name" s3cret 203.0.113.9 example.net 2
    stop_service
  done
}

# What each mode prints; the output goes to a file, and is compared while the client
# still runs, so nothing may wait in a buffer.
case_modes() {
  local r="Update accepted."
  for option in none -v -q -d; do
    step="mode $option"
    start_service || return
    if [ "$option" = none ]; then start_client 10.0.0.1 bob pw example.net; else start_client 10.0.0.1 bob pw example.net "$option"; fi
    wait_for_wire $((240 + 120))
    case $option in
      none) wait_for_text "$W/out" "$r"; expected() { waiting; reply_shown "$r"; } ;;
      -v) wait_for_text "$W/out" "Sending IP Update."
          expected() {
            waiting
            printf 'Establishing connection to VESNAL server.\nSending new IP to VESNAL server.\nAwaiting VESNAL server response.\n'
            reply_shown "$r"
            printf 'Sending IP Update.\n'
          } ;;
      -q) sleep 0.2; expected() { :; } ;;
      -d) wait_for_text "$W/out" "$r"; expected() { reply_shown "$r"; } ;;
    esac
    client_alive || fail "the client ended by itself"
    cp "$W/out" "$W/out.running"
    stop_client
    expect_stream out.running expected
    expect_stream err nothing
    stop_service
  done
}

# The one receive: at most 1024 bytes, shown up to the first NUL.
case_replies() {
  step="longer than 1024 bytes"
  head -c 1500 /dev/zero | tr '\0' 'L' >"$W/reply"
  start_service --reply-file "$W/reply" || return
  start_client 10.0.0.1 bob pw example.net -d
  wait_for_wire 360 && sleep 0.1
  stop_client
  expect_stream out reply_shown "$(head -c 1024 "$W/reply")"
  stop_service

  step="NUL inside"
  printf 'accepted\0hidden part' >"$W/reply"
  start_service --reply-file "$W/reply" || return
  start_client 10.0.0.1 bob pw example.net -d
  wait_for_wire 360 && sleep 0.1
  stop_client
  expect_stream out reply_shown accepted
  stop_service

  step="exactly 1024 bytes without a NUL"
  head -c 1024 /dev/zero | tr '\0' 'X' >"$W/reply"
  start_service --reply-file "$W/reply" || return
  start_client 10.0.0.1 bob pw example.net
  wait_for_wire 360 && sleep 0.1
  stop_client
  expect_stream out eval 'waiting; reply_shown "$(cat "$W/reply")"'
  stop_service

  step="in several pieces"
  printf 'first piece|second piece|third piece' >"$W/reply"
  start_service --reply-file "$W/reply" --pieces 3 || return
  start_client 10.0.0.1 bob pw example.net -d
  wait_for_wire 360 && sleep 0.1
  stop_client
  grep -q '^first piece' "$W/out" || fail "the first piece was not shown: $(cat "$W/out")"
  grep -q 'third piece' "$W/out" && fail "a later piece was read: $(cat "$W/out")"
  stop_service

  step="none at all"
  survives_close_at 240
}

# survives_close_at N: the service closes without a reply once N bytes have come; the
# client shows an empty reply and goes on resending.
survives_close_at() {
  start_service --close-at "$1" || return
  start_client 10.0.0.1 bob pw example.net -d
  sleep 2
  client_alive || fail "the client ended when the service went away"
  stop_client
  expect_stream out text $'\n\n'
  expect_stream err nothing
  stop_service
}

# A service that goes away after its reply: the client keeps sleeping and resending,
# silently, and never reconnects.
case_service_goes_away() {
  for how in close reset; do
    step="$how after the reply"
    start_service --after-reply "$how" || return
    start_client 10.0.0.1 bob pw example.net -v
    wait_for_text "$W/out" "Update accepted." || fail "no reply shown"
    sleep 3.5  # several keep-alive periods at this speed
    client_alive || fail "the client ended when the service went away"
    stop_client
    [ "$(grep -c 'Sending IP Update.' "$W/out")" -ge 3 ] || fail "fewer than three resends: $(cat "$W/out")"
    expect_stream err nothing
    expect_wire bob pw 10.0.0.1 example.net 0
    stop_service
  done

  step="close before the update record"
  survives_close_at 120
}

# A service that accepts and never answers holds the client in its one receive, with no
# resends; in Quiet, which reads nothing, the resends go on.
case_silent_service() {
  step="Normal"
  start_service --no-reply || return
  start_client 10.0.0.1 bob pw example.net
  wait_for_wire 240
  sleep 2.5
  client_alive || fail "the client ended"
  stop_client
  expect_wire bob pw 10.0.0.1 example.net 0
  expect_stream out waiting
  stop_service

  step="Quiet"
  start_service --no-reply || return
  start_client 10.0.0.1 bob pw example.net -q
  wait_for_wire $((240 + 2 * 120))
  stop_client
  expect_stream out nothing
  stop_service
}

case_refused() {
  step="NoDelay"
  run_client 10.0.0.1 bob pw example.net -d
  expect_status 1
  expect_stream out nothing
  expect_stream err text $'connect: Connection refused\n'
  step="Normal"
  run_client 10.0.0.1 bob pw example.net
  expect_status 1
  expect_stream out waiting
  expect_stream err text $'connect: Connection refused\n'
  step="Quiet"
  run_client 10.0.0.1 bob pw example.net -q
  expect_status 1
  expect_stream out nothing
  expect_stream err text $'connect: Connection refused\n'
}

# The service domain is looked up before anything else: no output at all, status 254,
# whatever the command line.
case_unresolvable() {
  hosts
  for args in "" "auto" "bob pw -q" "10.0.0.1 bob pw example.net -v" "a b c d e f"; do
    step="arguments '$args'"
    # shellcheck disable=SC2086
    run_client $args
    expect_status 254
    expect_stream out nothing
    expect_stream err nothing
  done
}

case_usage() {
  for args in "" "-v" "a b c" "a b c -q" "a b c d e" "a b c d -V" "a b c d -q -v"; do
    step="arguments '$args'"
    # shellcheck disable=SC2086
    run_client $args
    expect_status 255
    expect_stream out usage_text "$ZW_CLIENT"
    expect_stream err nothing
  done
  step="overlong password"
  run_client 10.0.0.1 bob 12345678901234567890 example.net
  expect_status 255
  expect_stream out usage_text "$ZW_CLIENT"
  expect_stream err text $'password is too long (at most 19 characters).\n'
}

# Username and password only: the address is the host's own, the domain the service's.
case_local_address() {
  step="host with an address"
  hosts "$ZW_DOMAIN=127.0.0.1" "e2e-box=198.51.100.23"
  start_service || return
  start_client alice pw -d
  wait_for_wire 360
  stop_client
  expect_wire alice pw 198.51.100.23 "$ZW_DOMAIN" 1
  stop_service

  step="host without an address"
  hosts "$ZW_DOMAIN=127.0.0.1"
  run_client alice pw -v
  expect_status 254
  expect_stream out nothing
  expect_stream err nothing
}

# The password on the command line is hidden from the process list once it is copied.
case_process_list() {
  start_service || return
  start_client 10.0.0.1 bob hunter2 example.net -d
  wait_for_wire 240
  sleep 0.1
  tr '\0' ' ' <"/proc/$client_pid/cmdline" >"$W/cmdline"
  grep -q hunter2 "$W/cmdline" && fail "the process list shows the password: $(cat "$W/cmdline")"
  grep -q 'bob xxxxxxx example.net' "$W/cmdline" || fail "unexpected process list: $(cat "$W/cmdline")"
  stop_client
  stop_service
}

# --- The settings file -------------------------------------------------------------

# settings BYTES: the settings file, written with printf's %b escapes.
settings() { printf '%b' "$1" >"$ZW_SETTINGS"; }

# Outside /etc, the settings file's folder gets a tmpfs of its own in this world.
settings_folder_ready() {
  local folder
  folder=$(dirname "$ZW_SETTINGS")
  case $folder in /etc | /etc/*) mkdir -p "$folder"; return 0 ;; esac
  [ -d "$folder" ] || { echo "SKIPPED: $folder does not exist here"; return 1; }
  mount -t tmpfs e2e-settings "$folder"
}

# One exchange in the address-only form; the record it sent is compared.
settings_exchange() {
  local address=$1 user=$2 pass=$3 ip=$4 domain=$5
  start_service || return
  start_client "$address" -d
  wait_for_wire 240
  stop_client
  expect_wire "$user" "$pass" "$ip" "$domain" 0
  expect_stream err nothing
  stop_service
}

case_settings_file() {
  settings_folder_ready || return
  settings 'alice s3cret example.net\n'
  for pair in auto=AUTO AUTO=AUTO Auto=Auto 10.1.1.1=10.1.1.1 -x=-x; do
    step="address ${pair%%=*}"
    settings_exchange "${pair%%=*}" alice s3cret "${pair#*=}" example.net
  done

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

  step="option after the address"
  settings 'alice s3cret example.net\n'
  start_service || return
  start_client auto -v
  wait_for_wire 360 && wait_for_text "$W/out" "Sending IP Update."
  stop_client
  expect_wire alice s3cret AUTO example.net 1
  expect_stream out eval 'waiting; printf "Establishing connection to VESNAL server.\nSending new IP to VESNAL server.\nAwaiting VESNAL server response.\n"; reply_shown "Update accepted."; printf "Sending IP Update.\n"'
  stop_service
}

# Every bad file gives the one message, the usage text and status 255; nothing is sent.
case_settings_file_bad() {
  settings_folder_ready || return
  local message="File $ZW_SETTINGS invalid.  Should be [username] [password] [domain]."
  start_service || return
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
    expect_stream err text "$message"$'\n'
    expect_stream out usage_text "$ZW_CLIENT"
  done

  step="word too long"
  rm -rf "$ZW_SETTINGS"
  settings 'alice s3cret 1234567890123456789012345678901234567890123456789012345678901234\n'
  run_client auto
  expect_status 255
  expect_stream err text $'domain is too long (at most 63 characters).\n'
  expect_stream out usage_text "$ZW_CLIENT"

  [ "$(wire_size)" = 0 ] || fail "something was sent"
  [ -e "$W/wire" ] && fail "a connection was made"
  step=""
}

declare -F "case_$case_name" >/dev/null || { echo "no case '$case_name'"; exit 2; }
step=""
"case_$case_name"
stop_client 2>/dev/null
stop_service
if [ "$failures" -gt 0 ]; then
  echo "$case_name: $failures failure(s); files in $W"
  exit 1
fi
echo "$case_name: passed"
