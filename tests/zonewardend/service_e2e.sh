#!/usr/bin/env bash
# End-to-end cases of the update service: the built zonewardend between the real client
# and a real name server (named or knotd), each case in a private world of its own
# (tests/e2e/world.sh): its own network with the service's address on the loopback, its
# own /etc, its own files. The client's clock runs fast where a case needs its resends.
#
#   service_e2e.sh CASE    with ZW_SERVICE_PROGRAM, ZW_CLIENT, ZW_DOMAIN, ZW_SETTINGS and
#                          ZW_WORK set, and optionally ZW_FAST_CLOCK_LIBRARY and
#                          ZW_LEAST_COST_HASH
#
# Every function case_NAME below is a case; CMake registers each one. Exits 77 (skipped)
# when the world can't be made or a name server is missing, unless
# ZONEWARDEN_E2E_REQUIRED=1.
set -u
case_name=${1:?usage: service_e2e.sh CASE}
here=$(dirname "$0")
source "$here/../e2e/world.sh"
source "$here/name_servers.sh"

world_unavailable() {
  echo "SKIPPED: $*"
  if [ "${ZONEWARDEN_E2E_REQUIRED:-0}" = 1 ]; then
    echo "end-to-end tests are required here (ZONEWARDEN_E2E_REQUIRED=1)"
    exit 1
  fi
  exit 77
}
for tool in named knotd dig kdig tsig-keygen; do
  command -v "$tool" >/dev/null ||
    world_unavailable "$tool is not installed (Debian packages bind9, knot, bind9-dnsutils, knot-dnsutils)"
done
world_enter "$0" "$@"
world_make "$ZW_WORK/$case_name"

failures=0
step=""
fail() {
  echo "FAIL [$case_name${step:+: $step}]: $*"
  failures=$((failures + 1))
}
world_failed() { fail "$@"; }

# The service's host: its own address on the loopback, so that a client of this box comes
# from an address that may go into an A record (127.0.0.1 may not). The box's own address,
# which the client's username-and-password form sends, is another one.
service_address=192.0.2.1
box_address=203.0.113.7
# A second address of the service, for connections that must come from a source of
# their own (the kernel answers from the address it is asked on).
other_address=192.0.2.2
ip addr add "$service_address/32" dev lo || exit 1
ip addr add "$other_address/32" dev lo || exit 1
world_hosts "$ZW_DOMAIN=$service_address" "$world_host_name=$box_address"
# The world's /etc has no users; knotd looks its own up.
printf 'root:x:0:0:root:/root:/bin/sh\n' >/etc/passwd
printf 'root:x:0:\n' >/etc/group
zone=$ZW_DOMAIN
name=bob.$zone
# What ns_start puts into the zone for bob.
original=$'300 198.51.100.1\n300 198.51.100.2'

ns_key "$W" zone-key >/dev/null || exit 1
keyfile=$W/zone-key.key
conf=$W/zonewardend.conf
users=$W/users

# write_settings [LINES...]: the service's settings, with LINES among its options.
write_settings() {
  cat >"$conf" <<EOF
# The service of the end-to-end cases.
listen 0.0.0.0 50
listen ::1 50
users $users
partial-timeout 2
first-record-timeout ${first_record_timeout:-2}
update-timeout 1
$(printf '%s\n' "$@")
domain $zone
  primary 127.0.0.1 53
  key $keyfile
domain other.test
  primary 127.0.0.1 53
  key $keyfile
EOF
}
write_settings

# passwd USER PASSWORD [DOMAIN...]: the user's line, by the service's own command.
# passwd USER PASSWORD [DOMAIN...]: the user's line, made by the service's own passwd, then
# its hash made again at yescrypt's least cost (ZW_LEAST_COST_HASH). A check at the default
# cost runs on a worker at nice 10, and on a machine busy with other work it can take longer
# than the 3 s that the fast-clocked client waits for its reply.
passwd() {
  local user=$1 password=$2 hash
  shift 2
  printf '%s\n' "$password" | "$ZW_SERVICE_PROGRAM" --config "$conf" passwd "$user" "$@" ||
    fail "zonewardend passwd $user failed"
  [ -n "${ZW_LEAST_COST_HASH:-}" ] || return 0
  hash=$(printf '%s\n' "$password" | "$ZW_LEAST_COST_HASH") || { fail "no hash for $user"; return; }
  awk -F: -v OFS=: -v user="$user" -v hash="$hash" '$1 == user { $2 = hash } { print }' \
    "$users" >"$users.cheap" && chmod --reference="$users" "$users.cheap" && mv "$users.cheap" "$users"
}

zw_pid=""
# The service's clock: its own, unless a case runs it as fast as the client's.
zw_clock=()
# zw_start: the service, once it listens.
zw_start() {
  : >"$W/service.log.new"
  cat "$W/service.log.new" >>"$W/service.log" 2>/dev/null
  "${zw_clock[@]}" "$ZW_SERVICE_PROGRAM" --config "$conf" 2>>"$W/service.log" &
  zw_pid=$!
  wait_until 5 zw_listens && return 0
  fail "zonewardend did not start: $(tail -n 5 "$W/service.log")"
  return 1
}
# The listener on port 50 (0x0032), in the world's own table of sockets.
zw_listens() { grep -q ":0032 00000000:0000 0A" /proc/net/tcp; }
zw_stop() {
  [ -n "$zw_pid" ] && { kill "$zw_pid" 2>/dev/null; wait "$zw_pid" 2>/dev/null; }
  zw_pid=""
}
zw_running() { [ -n "$zw_pid" ] && kill -0 "$zw_pid" 2>/dev/null; }
# zw_watches_users: the service's watch on the users file's folder is in place. The event
# loop sets it up after the service listens and after its ready line.
zw_watches_users() { grep -qs '^inotify wd:' "/proc/$zw_pid/fdinfo/"*; }
# zw_ready_lines N: the service's log holds N ready lines, one for each run that got there.
zw_ready_lines() { [ "$(grep -c '^zonewardend: ready: ' "$W/service.log")" -ge "$1" ]; }
# zw_closed_all: no connection to port 50 waits for the service's side to close it
# (CLOSE_WAIT): the service has seen every one that its client closed go.
zw_closed_all() { ! grep -q ':0032 [0-9A-F]\{8\}:[0-9A-F]\{4\} 08 ' /proc/net/tcp; }
# instance_listens N: the instance of case_behind_haproxy on port 500N listens.
instance_listens() { grep -q ":$(printf %04X $((5000 + $1))) 00000000:0000 0A" /proc/net/tcp; }
# datagrams_in N: case_updates_in_flight's stand-in name server has written N datagrams.
datagrams_in() { [ "$(awk 'NR > 1' "$W/datagrams" | wc -l)" -ge "$1" ]; }

records() { ns_records "$server" "$1"; }
expect_records() {
  local got
  got=$(records "$1")
  [ "$got" = "$2" ] || fail "$1 holds '${got//$'\n'/, }', not '${2//$'\n'/, }'"
}
records_are() { [ "$(records "$1")" = "$2" ]; }

# --- the client ----------------------------------------------------------------------------

# The client's clock runs 100 times faster: its resend comes 3 s after the records, and it
# waits as long for the reply, longer than the service's own wait for a name server (the
# settings' update-timeout, 1 s).
client_clock=()
if [ -n "${ZW_FAST_CLOCK_LIBRARY:-}" ]; then
  client_clock=(env LD_PRELOAD="$ZW_FAST_CLOCK_LIBRARY" FAKETIME="+0 x100")
fi

# client_run TAG ARGS...: the real client in the background, its streams in $W/TAG.out
# and $W/TAG.err.
declare -A client_pids=()
client_run() {
  local tag=$1
  shift
  "${client_clock[@]}" "${client[@]}" "$@" >"$W/$tag.out" 2>"$W/$tag.err" &
  client_pids[$tag]=$!
}
client_shows() { grep -qF -- "$2" "$W/$1.out"; }
client_ended() { ! kill -0 "${client_pids[$1]}" 2>/dev/null; }
client_end() {
  kill "${client_pids[$1]}" 2>/dev/null
  wait "${client_pids[$1]}" 2>/dev/null
}
clients_end() {
  local tag
  for tag in "${!client_pids[@]}"; do client_end "$tag"; done
}
# expect_reply TAG TEXT: the client showed the service's reply TEXT within 10 s.
expect_reply() {
  wait_until 10 client_shows "$1" "$2" ||
    fail "client $1 did not show '$2'; out: $(cat "$W/$1.out"), err: $(cat "$W/$1.err")"
}

# --- raw connections -----------------------------------------------------------------------

field() { printf '%s' "$2"; head -c $(($1 - ${#2})) /dev/zero; }
# record USERNAME PASSWORD IP DOMAIN: an update record's 120 bytes.
record() { field 20 "$1"; field 20 "$2"; field 16 "$3"; field 64 "$4"; }
marker() { printf 'Dot 51\0'; record "$@" | tail -c +8; }

# raw_send FILE [PAUSE [ADDRESS]]: FILE's bytes to the service on a connection of its own,
# then what came back in $W/raw.reply once the service closes (at most 5 s); PAUSE seconds
# between the bytes, if given; to ADDRESS rather than the service's own.
raw_send() {
  exec {raw}<>"/dev/tcp/${3:-$service_address}/50" || { fail "no connection to the service"; return 1; }
  if [ -n "${2:-}" ]; then
    local i size
    size=$(stat -c %s "$1")
    for ((i = 0; i < size; i++)); do
      tail -c +$((i + 1)) "$1" | head -c 1 >&"$raw" 2>/dev/null || break
      sleep "$2"
    done
  else
    cat "$1" >&"$raw" 2>/dev/null
  fi
  timeout 5 cat <&"$raw" >"$W/raw.reply" 2>/dev/null
  raw_status=$?
  exec {raw}>&-
}
# A close shows as the end of the stream, or as a reset where the service closed with bytes
# of ours unread (a connection past a limit is closed before it is read); either ends the
# read before its 5 s.
expect_raw_reply() {
  [ "$raw_status" != 124 ] || fail "the service did not close the connection within 5 s"
  printf '%s' "$1" >"$W/raw.expected"
  cmp -s "$W/raw.reply" "$W/raw.expected" ||
    fail "the reply is '$(od -An -c "$W/raw.reply" | tr -s ' ')', not '$1'"
}

# --- the cases -----------------------------------------------------------------------------

# The three forms of the client, each changing bob's A record set as a whole.
three_forms() {
  server=$1
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "$server did not start"; return; }
  passwd bob bob-secret
  zw_start || return
  expect_records "$name" "$original"

  step="the full form"
  client_run full 192.0.2.10 bob bob-secret "$zone" -d
  expect_reply full "good 192.0.2.10"
  expect_records "$name" "60 192.0.2.10"
  client_end full

  step="the settings-file form with auto: the address the connection comes from"
  printf 'bob bob-secret %s\n' "$zone" >"$ZW_SETTINGS"
  client_run auto auto -d
  expect_reply auto "good $service_address"
  expect_records "$name" "60 $service_address"
  client_end auto

  step="the username-and-password form: the box's own address"
  client_run local bob bob-secret -d
  expect_reply local "good $box_address"
  expect_records "$name" "60 $box_address"

  step="the same address again, on a new connection: nochg, no update"
  local serial
  serial=$(ns_query "$server" 127.0.0.1 "$zone" SOA | awk '$4 == "SOA" { print $7 }')
  client_run again bob bob-secret -d
  expect_reply again "nochg $box_address"
  [ "$(ns_query "$server" 127.0.0.1 "$zone" SOA | awk '$4 == "SOA" { print $7 }')" = "$serial" ] ||
    fail "the zone's serial moved: the service updated for a nochg"
  step=""
  clients_end
  grep -q "good user=bob name=$name address=192.0.2.10 peer=$service_address" "$W/service.log" ||
    fail "no log line for the first update: $(cat "$W/service.log")"
  grep -q 'bob-secret' "$W/service.log" && fail "the password is in the log"
}
case_three_forms_named() { three_forms named; }
case_three_forms_knotd() { three_forms knotd; }

# Two users at once, each on their own entry; a user limited to another domain gets
# nohost for this one.
case_two_clients() {
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  passwd alice alice-secret "$zone"
  passwd carol carol-secret other.test
  zw_start || return
  client_run bob 192.0.2.20 bob bob-secret "$zone" -d
  client_run alice 192.0.2.21 alice alice-secret "$zone" -d
  expect_reply bob "good 192.0.2.20"
  expect_reply alice "good 192.0.2.21"
  expect_records "$name" "60 192.0.2.20"
  expect_records "alice.$zone" "60 192.0.2.21"
  client_run carol 192.0.2.22 carol carol-secret "$zone" -d
  expect_reply carol "nohost"
  [ -z "$(records "carol.$zone")" ] || fail "carol's name was made"
  clients_end
}

# Each refusal: the reply, the connection closed, and the zone as it was.
case_refusals() {
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  zw_start || return
  local row tag expected
  while IFS='|' read -r tag expected row; do
    step=$tag
    eval "record $row" >"$W/update.bin"
    { eval "marker $row"; cat "$W/update.bin"; } >"$W/stream.bin"
    raw_send "$W/stream.bin"
    expect_raw_reply "$expected"$'\n'
    expect_records "$name" "$original"
  done <<EOF
wrong password|badauth|bob wrong-secret 192.0.2.30 $zone
unknown user|badauth|mallory bob-secret 192.0.2.30 $zone
a domain not configured|nohost|bob bob-secret 192.0.2.30 nowhere.test
loopback address|badaddr|bob bob-secret 127.0.0.5 $zone
not an address|badaddr|bob bob-secret 192.0.2.300 $zone
leading zero|badaddr|bob bob-secret 192.0.2.030 $zone
empty password|badrecord|bob '' 192.0.2.30 $zone
the order: a wrong password before a loopback address|badauth|bob wrong-secret 127.0.0.5 $zone
the order: a domain not configured before a loopback address|nohost|bob bob-secret 127.0.0.5 nowhere.test
the order: an empty password before a domain not configured|badrecord|bob '' 192.0.2.30 nowhere.test
EOF
  step="a field without its NUL"
  { marker bob bob-secret 192.0.2.30 "$zone"; field 20 bob; printf '%020d' 0; field 16 192.0.2.30; field 64 "$zone"; } >"$W/stream.bin"
  raw_send "$W/stream.bin"
  expect_raw_reply $'badrecord\n'
  step="the real client, wrong password: the reply, then its send: report"
  client_run wrong 192.0.2.31 bob not-the-secret "$zone" -d
  expect_reply wrong "badauth"
  wait_until 10 client_ended wrong || fail "the client still runs after the service closed"
  grep -q '^send: ' "$W/wrong.err" || fail "no send: report: $(cat "$W/wrong.err")"
  step=""
  expect_records "$name" "$original"
  zw_running || fail "the service ended"
}

# A name server that is down: dnserr, the connection stays, and the client's next resend
# brings the update once the server is back. A zone the server does not serve: dnserr.
case_name_server_down() {
  server=named
  passwd bob bob-secret
  zw_start || return
  client_run bob 192.0.2.40 bob bob-secret "$zone" -d
  wait_until 15 client_shows bob "dnserr" || fail "no dnserr while named is down: $(cat "$W/bob.out")"
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  wait_until 15 records_are "$name" "60 192.0.2.40" ||
    fail "the resend did not bring the update: $(records "$name")"
  client_ended bob && fail "the client ended: $(cat "$W/bob.err")"
  client_end bob
  step="a zone the server does not serve"
  client_run other 192.0.2.41 bob bob-secret other.test -d
  expect_reply other "dnserr"
  grep -q 'dnserr user=bob name=bob.other.test .*detail=refused' "$W/service.log" ||
    fail "the log does not say the server refused: $(grep dnserr "$W/service.log")"
  clients_end
}

# The service restarted under a client: the client ends with its send: report.
case_service_restart() {
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  zw_start || return
  client_run bob 192.0.2.50 bob bob-secret "$zone" -d
  expect_reply bob "good 192.0.2.50"
  zw_stop
  zw_start || return
  wait_until 15 client_ended bob || fail "the client goes on after the service's restart"
  wait "${client_pids[bob]}"
  local status=$?
  [ "$status" = 1 ] || fail "the client ended with $status, not 1"
  grep -q '^send: ' "$W/bob.err" || fail "no send: report: $(cat "$W/bob.err")"
}

# Hostile byte streams: each leaves the service running, the zone as it was, and another
# client served at once afterwards.
case_hostile_streams() {
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  zw_start || return
  local address=60
  served() {
    address=$((address + 1))
    client_run served 192.0.2.$address bob bob-secret "$zone" -d
    expect_reply served "good 192.0.2.$address"
    client_end served
  }

  step="119 bytes and a close"
  record bob bob-secret 192.0.2.99 "$zone" | head -c 119 >"$W/stream.bin"
  raw_send "$W/stream.bin"
  expect_raw_reply ""
  served

  step="one byte a second: closed when the record's time is up"
  record bob bob-secret 192.0.2.99 "$zone" | head -c 5 >"$W/stream.bin"
  local started=$SECONDS
  raw_send "$W/stream.bin" 1
  [ $((SECONDS - started)) -le 8 ] || fail "the slow connection lasted $((SECONDS - started)) s"
  served

  step="nothing at all: closed when the first record's time is up"
  : >"$W/stream.bin"
  started=$SECONDS
  raw_send "$W/stream.bin"
  expect_raw_reply ""
  [ $((SECONDS - started)) -ge 1 ] || fail "the silent connection was closed at once, not after its 2 s"

  step="1 MB of garbage"
  head -c 1048576 /dev/urandom >"$W/stream.bin"
  raw_send "$W/stream.bin"
  served

  step="10,000 connections that send nothing, from another source address"
  local fds=() fd i
  ulimit -n 10100 2>/dev/null || fail "no room for 10,000 descriptors: $(ulimit -n)"
  for ((i = 0; i < 10000; i++)); do
    exec {fd}<>"/dev/tcp/$other_address/50" 2>/dev/null || break
    fds+=("$fd")
  done
  [ ${#fds[@]} = 10000 ] || fail "only ${#fds[@]} connections were made"
  served
  for fd in "${fds[@]}"; do exec {fd}>&-; done

  step="the accepted record every millisecond: one reply, one update"
  # The 2,000 records by doubling one: made one at a time, a process for each field, they
  # took a busy machine over a minute of the case's two.
  record bob bob-secret 192.0.2.98 "$zone" >"$W/records.bin"
  for ((i = 0; i < 11; i++)); do
    cat "$W/records.bin" "$W/records.bin" >"$W/records.twice" && mv "$W/records.twice" "$W/records.bin"
  done
  { marker bob bob-secret 192.0.2.98 "$zone"; head -c $((2000 * 120)) "$W/records.bin"; } >"$W/stream.bin"
  exec {raw}<>"/dev/tcp/$service_address/50"
  local serial
  serial=$(ns_query "$server" 127.0.0.1 "$zone" SOA | awk '$4 == "SOA" { print $7 }')
  head -c 240 "$W/stream.bin" >&"$raw"
  wait_until 5 records_are "$name" "60 192.0.2.98" || fail "the update did not land"
  for ((i = 0; i < 200; i++)); do
    tail -c +241 "$W/stream.bin" | head -c 1200 >&"$raw"
    sleep 0.001
  done
  served
  exec {raw}>&-
  local after
  after=$(ns_query "$server" 127.0.0.1 "$zone" SOA | awk '$4 == "SOA" { print $7 }')
  # The record's own update and the served client's: two, whatever the resends.
  [ "$after" -le $((serial + 2)) ] || fail "the resends updated the zone: serial $serial, then $after"

  step=""
  zw_running || fail "the service ended: $(tail -n 5 "$W/service.log")"
}

# The limits per source address: connections past the most it may hold are closed at once
# without a reply, and after the most failed password checks every record gets abuse,
# the right password too, while another address is served.
case_limits() {
  server=named
  # The connections held at the limit must outlast the case's steps on a busy machine.
  first_record_timeout=30 write_settings "max-per-source 3" "max-failures 4 600"
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  zw_start || return
  step="connections past the limit"
  { marker bob bob-secret 192.0.2.70 "$zone"; record bob bob-secret 192.0.2.70 "$zone"; } >"$W/stream.bin"
  local fds=() fd i
  for ((i = 0; i < 3; i++)); do
    exec {fd}<>"/dev/tcp/$other_address/50"
    fds+=("$fd")
  done
  raw_send "$W/stream.bin" "" "$other_address"
  expect_raw_reply ""
  expect_records "$name" "$original"
  zw_running || fail "the service ended"
  for fd in "${fds[@]}"; do exec {fd}>&-; done
  step="another connection once the others have gone"
  wait_until 5 zw_closed_all
  local reply=""
  exec {raw}<>"/dev/tcp/$other_address/50"
  cat "$W/stream.bin" >&"$raw"
  read -t 5 -r reply <&"$raw"
  exec {raw}>&-
  [ "$reply" = "good 192.0.2.70" ] || fail "the reply is '$reply', not 'good 192.0.2.70'"

  step="failed password checks"
  { marker bob wrong 192.0.2.71 "$zone"; record bob wrong 192.0.2.71 "$zone"; } >"$W/wrong.bin"
  { marker bob bob-secret 192.0.2.71 "$zone"; record bob bob-secret 192.0.2.71 "$zone"; } >"$W/right.bin"
  for ((i = 0; i < 4; i++)); do
    raw_send "$W/wrong.bin" "" "$other_address"
    expect_raw_reply $'badauth\n'
  done
  raw_send "$W/right.bin" "" "$other_address"
  expect_raw_reply $'abuse\n'
  expect_records "$name" "60 192.0.2.70"
  step="another address is served"
  client_run bob 192.0.2.72 bob bob-secret "$zone" -d
  expect_reply bob "good 192.0.2.72"
  step="IPv6: AUTO from an IPv6 address is no IPv4 address"
  { marker bob bob-secret AUTO "$zone"; record bob bob-secret AUTO "$zone"; } >"$W/auto.bin"
  raw_send "$W/auto.bin" "" "::1"
  expect_raw_reply $'badaddr\n'
}

# The marker earns no time: a connection that sent it and nothing more is closed at the
# first record's time (2 s) from its start, as one that sent nothing is; only a record whose
# password passed holds the connection for the idle timeout.
case_marker_alone() {
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  zw_start || return
  step="the marker alone"
  marker bob bob-secret 192.0.2.60 "$zone" >"$W/marker.bin"
  raw_send "$W/marker.bin"
  expect_raw_reply ""
  step="a record whose password passed: the connection is kept past the first record's time"
  local reply=""
  exec {raw}<>"/dev/tcp/$service_address/50"
  { marker bob bob-secret 192.0.2.61 "$zone"; record bob bob-secret 192.0.2.61 "$zone"; } >&"$raw"
  read -t 5 -r reply <&"$raw"
  [ "$reply" = "good 192.0.2.61" ] || fail "the reply is '$reply', not 'good 192.0.2.61'"
  timeout 3 cat <&"$raw" >/dev/null 2>&1
  [ $? = 124 ] || fail "the connection was closed though its record's password passed"
  exec {raw}>&-
}

# from_sources ADDRESS [SOURCE=FILE...]: a connection to the service's ADDRESS from each
# SOURCE, one of the world's loopback addresses, in order, each sent FILE's bytes (none for
# an empty FILE), and then the end of its stream where half_close=1; then one line for
# each, once each is closed or a second past its whole reply line, or reply_wait seconds
# (2 by default) have passed: "closed" or "open", and what came back.
from_sources() {
  half_close=${half_close:-0} reply_wait=${reply_wait:-2} python3 - "$@" <<'PY'
import os, select, socket, sys, time
connections = []
for pair in sys.argv[2:]:
    source, path = pair.split("=", 1)
    s = socket.create_connection((sys.argv[1], 50), source_address=(source, 0))
    try:
        if path:
            s.sendall(open(path, "rb").read())
        if os.environ["half_close"] == "1":
            s.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    connections.append([s, b"", False, None])
# A connection is done once closed, or a second after its reply line came whole (time for
# the close that follows a refusal); until then it is watched for reply_wait seconds (2 by
# default: what "open" means for one that sent nothing), which the password steps make
# long enough for a check on a busy machine.
end = time.monotonic() + float(os.environ["reply_wait"])
def done(c):
    return c[2] or (c[3] is not None and time.monotonic() >= c[3])
while not all(done(c) for c in connections) and time.monotonic() < end:
    waiting = [c for c in connections if not done(c)]
    deadlines = [end] + [c[3] for c in waiting if c[3] is not None]
    ready, _, _ = select.select([c[0] for c in waiting], [], [],
                                max(0, min(deadlines) - time.monotonic()))
    for c in waiting:
        if c[0] in ready:
            try:
                got = c[0].recv(4096)
            except OSError:
                got = b""
            c[1] += got
            c[2] = not got
            if c[3] is None and c[1].endswith(b"\n"):
                c[3] = time.monotonic() + 1
for s, reply, closed, _ in connections:
    print(("closed" if closed else "open") + (" " + reply.decode().strip() if reply else ""))
PY
}

# The per-source limits count an IPv6 client by its /64 (ipv6-source-prefix): its
# addresses, however many it takes from the prefix, share the connections and the failed
# passwords of one source. Another /64 is another source; IPv4 stays per address.
case_ipv6_prefix() {
  server=named
  command -v python3 >/dev/null || world_unavailable "python3 is not installed (Debian package python3)"
  service6=2001:db8:0:1::1
  local a
  for a in "$service6" 2001:db8:0:2::a 2001:db8:0:2::b 2001:db8:0:2:ffff::c 2001:db8:0:2::d 2001:db8:0:3::a; do
    ip addr add "$a/128" dev lo nodad || { fail "no address $a"; return; }
  done
  first_record_timeout=30 write_settings "listen $service6 50" "max-per-source 3" "max-failures 2 600"
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  zw_start || return
  step="connections: four addresses of one /64, then one of another /64"
  from_sources "$service6" 2001:db8:0:2::a= 2001:db8:0:2::b= 2001:db8:0:2:ffff::c= 2001:db8:0:2::d= \
    2001:db8:0:3::a= >"$W/held"
  [ "$(cat "$W/held")" = $'open\nopen\nopen\nclosed\nopen' ] ||
    fail "the connections were '$(tr '\n' ' ' <"$W/held")', not three open, the fourth closed, the other /64's open"

  step="failed passwords: two from one address of the /64, then the right one from another"
  { marker bob wrong 192.0.2.80 "$zone"; record bob wrong 192.0.2.80 "$zone"; } >"$W/wrong.bin"
  { marker bob bob-secret 192.0.2.80 "$zone"; record bob bob-secret 192.0.2.80 "$zone"; } >"$W/right.bin"
  [ "$(reply_wait=20 from_sources "$service6" 2001:db8:0:2::a="$W/wrong.bin")" = "closed badauth" ] || fail "the first wrong password was not badauth"
  [ "$(reply_wait=20 from_sources "$service6" 2001:db8:0:2::b="$W/wrong.bin")" = "closed badauth" ] || fail "the second wrong password was not badauth"
  local got
  got=$(reply_wait=20 from_sources "$service6" 2001:db8:0:2:ffff::c="$W/right.bin")
  [ "$got" = "closed abuse" ] || fail "the right password from the same /64 got '$got', not abuse"
  got=$(reply_wait=20 from_sources "$service6" 2001:db8:0:3::a="$W/right.bin")
  [ "$got" = "open good 192.0.2.80" ] || fail "the right password from another /64 got '$got', not good"
  expect_records "$name" "60 192.0.2.80"

  step="ipv6-source-prefix 128: each address a source of its own"
  zw_stop
  first_record_timeout=30 write_settings "listen $service6 50" "max-per-source 3" "ipv6-source-prefix 128"
  zw_start || return
  from_sources "$service6" 2001:db8:0:2::a= 2001:db8:0:2::b= 2001:db8:0:2:ffff::c= 2001:db8:0:2::d= >"$W/held"
  [ "$(cat "$W/held")" = $'open\nopen\nopen\nopen' ] ||
    fail "the connections were '$(tr '\n' ' ' <"$W/held")', not four open"
}

# The users file read again while the service runs: on a change (zonewardend passwd
# renames a new file over it) and on SIGHUP, without a restart; a broken file is refused
# and the old one stays in force.
case_users_reload() {
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  zw_start || return
  local pid=$zw_pid
  step="a user added while the service runs"
  wait_until 5 zw_watches_users
  passwd dave dave-secret
  wait_until 5 grep -q 'users file reloaded' "$W/service.log" || fail "no reload: $(cat "$W/service.log")"
  client_run dave 192.0.2.80 dave dave-secret "$zone" -d
  expect_reply dave "good 192.0.2.80"
  expect_records "dave.$zone" "60 192.0.2.80"
  step="a broken users file"
  cp "$users" "$W/users.good"
  printf 'not a line of a users file\n' >>"$users"
  wait_until 5 grep -q 'users file not reloaded' "$W/service.log" ||
    fail "the broken file was not refused: $(cat "$W/service.log")"
  client_run bob 192.0.2.81 bob bob-secret "$zone" -d
  expect_reply bob "good 192.0.2.81"
  step="the file mended, and SIGHUP"
  cp "$W/users.good" "$users"
  kill -HUP "$pid"
  wait_until 5 grep -q 'users file reloaded (SIGHUP)' "$W/service.log" ||
    fail "SIGHUP brought no reload: $(cat "$W/service.log")"
  client_run dave2 192.0.2.82 dave dave-secret "$zone" -d
  expect_reply dave2 "good 192.0.2.82"
  step=""
  [ "$zw_pid" = "$pid" ] && zw_running || fail "the service was restarted or ended"
}

# A users file written anew is read once it is whole: not when it is made, empty (the
# users would get badauth meanwhile, which counts toward abuse), and a file of no users is
# refused while the one in force has some; taken where the one in force had none too.
case_users_half_written() {
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  cp "$users" "$W/users.good"
  zw_start || return
  wait_until 5 zw_watches_users
  step="a users file made, its lines not yet written"
  rm "$users"
  exec 3>"$users"
  # The record comes after the file was made, so the service has seen that by its check.
  # The client must not hold the file open, or its close would not be the last.
  client_run bob 192.0.2.83 bob bob-secret "$zone" -d 3>&-
  expect_reply bob "good 192.0.2.83"
  ! grep -q 'users file' "$W/service.log" ||
    fail "the file was read before its lines were written: $(cat "$W/service.log")"
  cat "$W/users.good" >&3
  exec 3>&-
  wait_until 5 grep -q 'users file reloaded (changed): 1 users' "$W/service.log" ||
    fail "the whole file was not read: $(cat "$W/service.log")"
  step="a users file of no users"
  printf '# nobody\n' >"$users"
  wait_until 5 grep -q 'users file not reloaded (changed): .* has no users' "$W/service.log" ||
    fail "a file of no users was taken: $(cat "$W/service.log")"
  client_run bob2 192.0.2.84 bob bob-secret "$zone" -d
  expect_reply bob2 "good 192.0.2.84"
  step="no users where the service had none"
  zw_stop
  zw_start || return
  wait_until 5 zw_watches_users
  printf '# still nobody\n' >"$users"
  wait_until 5 grep -q 'users file reloaded (changed): 0 users' "$W/service.log" ||
    fail "a file of no users was refused where the old one had none: $(cat "$W/service.log")"
  step=""
}

# zonewardend passwd run many times at once: each waits for the one before it, so that no
# user is lost and the file stays whole. A directory that every user may write is refused.
case_passwd_at_once() {
  local n pids=() failed=0
  passwd bob bob-secret
  step="twelve passwd at once"
  for n in $(seq 1 12); do
    printf 'secret%s\n' "$n" |
      "$ZW_SERVICE_PROGRAM" --config "$conf" passwd "user$n" 2>>"$W/passwd.err" &
    pids+=($!)
  done
  for n in "${pids[@]}"; do wait "$n" || failed=$((failed + 1)); done
  [ "$failed" = 0 ] || fail "$failed of the passwd runs failed: $(cat "$W/passwd.err")"
  [ "$(grep -c '^\(bob\|user[0-9]*\):' "$users")" = 13 ] ||
    fail "users lost: $(cut -d: -f1 "$users" | tr '\n' ' ')"
  "$ZW_SERVICE_PROGRAM" --config "$conf" --check-config >"$W/check.out" 2>&1 ||
    fail "the file is not whole: $(cat "$W/check.out")"
  grep -q ': 2 domains, 13 users: good' "$W/check.out" || fail "$(cat "$W/check.out")"
  [ "$(find "$W" -maxdepth 1 -name 'users.*' | wc -l)" = 0 ] ||
    fail "files left beside the users file: $(ls "$W")"
  step="a users.new that another user made first"
  local planted
  install -m 0666 /dev/null "$users.new"
  planted=$(stat -c %i "$users.new")
  printf 'frank-secret\n' | "$ZW_SERVICE_PROGRAM" --config "$conf" passwd frank ||
    fail "passwd frank failed"
  [ "$(stat -c %i "$users")" != "$planted" ] || fail "passwd wrote into the file another user made"
  rm -f "$users.new"
  step="a directory every user may write"
  mkdir -m 1777 "$W/open"
  users=$W/open/users
  write_settings
  printf 'open-secret\n' | "$ZW_SERVICE_PROGRAM" --config "$conf" passwd carol 2>"$W/open.err" &&
    fail "passwd wrote into a directory every user may write"
  grep -q 'every user may write this directory' "$W/open.err" ||
    fail "no reason given: $(cat "$W/open.err")"
  [ ! -e "$users" ] || fail "a users file was written: $(cat "$users")"
  step=""
}

# A users file that is a symbolic link: passwd writes the link's target, and the link
# stays; the service watches the target's directory too and takes the new user.
case_passwd_symlink() {
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  mkdir -m 0700 "$W/real" "$W/etc"
  passwd bob bob-secret
  mv "$users" "$W/real/users"
  users=$W/etc/users
  ln -s ../real/users "$users"
  write_settings
  zw_start || return
  wait_until 5 zw_watches_users
  step="passwd through the link"
  printf 'dave-secret\n' | "$ZW_SERVICE_PROGRAM" --config "$conf" passwd dave ||
    fail "passwd through the link failed"
  [ -L "$users" ] || fail "the link was replaced by a file"
  grep -q '^dave:' "$W/real/users" || fail "the link's target has no dave: $(cat "$W/real/users")"
  grep -q '^bob:' "$W/real/users" || fail "the link's target lost bob"
  wait_until 5 grep -q 'users file reloaded (changed): 2 users' "$W/service.log" ||
    fail "the service did not take the new target: $(cat "$W/service.log")"
  client_run dave 192.0.2.85 dave dave-secret "$zone" -d
  expect_reply dave "good 192.0.2.85"
  step="a link to nothing"
  rm "$W/real/users"
  printf 'erin-secret\n' | "$ZW_SERVICE_PROGRAM" --config "$conf" passwd erin 2>"$W/dangling.err" &&
    fail "passwd took a link to nothing"
  grep -q 'a symbolic link whose target cannot be followed' "$W/dangling.err" ||
    fail "no reason given: $(cat "$W/dangling.err")"
  [ -L "$users" ] || fail "the link was replaced"
  step=""
}

# A record that differs from the accepted one, on the same connection: checked as a new
# update without a reply; one that fails a check closes the connection.
case_changed_record() {
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  zw_start || return
  local reply="" rest=""
  exec {raw}<>"/dev/tcp/$service_address/50"
  { marker bob bob-secret 192.0.2.90 "$zone"; record bob bob-secret 192.0.2.90 "$zone"; } >&"$raw"
  read -t 5 -r reply <&"$raw"
  [ "$reply" = "good 192.0.2.90" ] || fail "the first reply is '$reply'"
  step="a new address"
  record bob bob-secret 192.0.2.91 "$zone" >&"$raw"
  wait_until 5 records_are "$name" "60 192.0.2.91" || fail "the new address did not land: $(records "$name")"
  step="a wrong password"
  record bob wrong-secret 192.0.2.92 "$zone" >&"$raw"
  timeout 5 cat <&"$raw" >"$W/rest" || fail "the connection stayed open"
  [ -s "$W/rest" ] && fail "a second reply came: $(cat "$W/rest")"
  exec {raw}>&-
  step=""
  expect_records "$name" "60 192.0.2.91"
  grep -q "^badauth user=bob address=192.0.2.92 peer=$service_address " "$W/service.log" ||
    fail "no log line for the refusal: $(cat "$W/service.log")"
}

# lose_update_answers on|off: the name server's answers to updates (QR set, opcode UPDATE)
# are dropped on their way back, and only those: the update lands, and the service never
# learns it did. Its queries' answers, the cases' own, pass.
lose_update_answers() {
  local action=-A
  [ "$1" = off ] && action=-D
  "$iptables" "$action" OUTPUT -p udp --sport 53 -m u32 --u32 '0>>22&0x3C@8&0xF800=0xA800' -j DROP ||
    fail "iptables $action failed"
}

# first_reply FILE [PORT]: FILE's bytes to the service on a connection of its own (to
# PORT rather than 50), and its first reply line, within 5 s, in $W/raw.reply; the
# connection is closed then, open as it stays.
first_reply() {
  local line=""
  exec {raw}<>"/dev/tcp/$service_address/${2:-50}" || { fail "no connection to the service"; return 1; }
  cat "$1" >&"$raw"
  read -t 5 -r line <&"$raw"
  printf '%s' "$line" >"$W/raw.reply"
  exec {raw}>&-
}

# An update whose answer was lost: dnserr, but the name server applied it. The service
# must not take the address it set before for the name's: neither a held connection's
# resend nor a new connection's record of that address may go unsent.
case_lost_answer() {
  # The world's /etc has no alternatives, where the plain iptables link points.
  local iptables
  iptables=$(command -v iptables-nft || command -v iptables-legacy) ||
    world_unavailable "iptables is not installed (Debian package iptables)"
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  zw_start || return
  local reply=""
  exec {held}<>"/dev/tcp/$service_address/50"
  record bob bob-secret 192.0.2.60 "$zone" >"$W/first"
  { marker bob bob-secret 192.0.2.60 "$zone"; cat "$W/first"; } >&"$held"
  read -t 5 -r reply <&"$held"
  [ "$reply" = "good 192.0.2.60" ] || fail "the first reply is '$reply'"

  step="an update whose answer is lost"
  lose_update_answers on
  { marker bob bob-secret 192.0.2.61 "$zone"; record bob bob-secret 192.0.2.61 "$zone"; } >"$W/lost"
  first_reply "$W/lost"
  lose_update_answers off
  [ "$(cat "$W/raw.reply")" = dnserr ] || fail "the lost answer's reply is '$(cat "$W/raw.reply")'"
  expect_records "$name" "60 192.0.2.61"

  step="the held connection's resend of the earlier address"
  cat "$W/first" >&"$held"
  wait_until 5 records_are "$name" "60 192.0.2.60" ||
    fail "the resend was answered from memory: $(records "$name")"

  step="a new connection's record of the earlier address"
  lose_update_answers on
  first_reply "$W/lost"
  lose_update_answers off
  expect_records "$name" "60 192.0.2.61"
  { marker bob bob-secret 192.0.2.60 "$zone"; cat "$W/first"; } >"$W/again"
  first_reply "$W/again"
  [ "$(cat "$W/raw.reply")" = "good 192.0.2.60" ] || fail "the reply is '$(cat "$W/raw.reply")'"
  expect_records "$name" "60 192.0.2.60"
  exec {held}>&-
}

# Two processes that set the same name, as several on one port or behind one balancer do,
# each with its own memory: the first must not answer nochg for the address it set once,
# which the second has since replaced; it asks the name server, and says nochg only where
# the name holds the address.
case_two_writers() {
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  local n pids=()
  for n in 1 2; do
    sed -e "s/^listen 0.0.0.0 50\$/listen $service_address 500$n/" -e '/^listen ::1 50$/d' \
      "$conf" >"$W/writer$n.conf"
    "$ZW_SERVICE_PROGRAM" --config "$W/writer$n.conf" 2>>"$W/writer$n.log" &
    pids+=($!)
    wait_until 5 instance_listens "$n" || fail "writer $n did not start: $(cat "$W/writer$n.log")"
  done
  # send PORT ADDRESS: a client's marker and record for bob at ADDRESS, to the writer on PORT.
  send() {
    { marker bob bob-secret "$2" "$zone"; record bob bob-secret "$2" "$zone"; } >"$W/record"
    first_reply "$W/record" "$1"
  }
  send 5001 192.0.2.70
  [ "$(cat "$W/raw.reply")" = "good 192.0.2.70" ] || fail "writer 1's reply is '$(cat "$W/raw.reply")'"
  send 5002 192.0.2.71
  [ "$(cat "$W/raw.reply")" = "good 192.0.2.71" ] || fail "writer 2's reply is '$(cat "$W/raw.reply")'"
  expect_records "$name" "60 192.0.2.71"

  step="writer 1, the address it set, which writer 2 replaced"
  send 5001 192.0.2.70
  [ "$(cat "$W/raw.reply")" = "good 192.0.2.70" ] || fail "the reply is '$(cat "$W/raw.reply")'"
  expect_records "$name" "60 192.0.2.70"

  step="writer 1 again, the name holding the address"
  local serial
  serial=$(ns_query "$server" 127.0.0.1 "$zone" SOA | awk '$4 == "SOA" { print $7 }')
  send 5001 192.0.2.70
  [ "$(cat "$W/raw.reply")" = "nochg 192.0.2.70" ] || fail "the reply is '$(cat "$W/raw.reply")'"
  [ "$(ns_query "$server" 127.0.0.1 "$zone" SOA | awk '$4 == "SOA" { print $7 }')" = "$serial" ] ||
    fail "the zone's serial moved: the service updated for a nochg"
  step=""
  for n in "${pids[@]}"; do kill "$n"; wait "$n" 2>/dev/null; done
}

# A client that ends its side of the stream after its record (shutdown(SHUT_WR), nc -N)
# is served all the same: its update, its reply and its log line, and then the close.
case_half_close() {
  server=named
  command -v python3 >/dev/null || world_unavailable "python3 is not installed (Debian package python3)"
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  zw_start || return
  { marker bob bob-secret 192.0.2.95 "$zone"; record bob bob-secret 192.0.2.95 "$zone"; } >"$W/stream.bin"
  local got
  got=$(half_close=1 reply_wait=20 from_sources "$service_address" "$other_address=$W/stream.bin")
  [ "$got" = "closed good 192.0.2.95" ] || fail "the half-closed connection got '$got', not its reply and the close"
  expect_records "$name" "60 192.0.2.95"
  grep -q "^good user=bob name=$name address=192.0.2.95 peer=$other_address " "$W/service.log" ||
    fail "no log line for the update: $(cat "$W/service.log")"
}

# Two instances behind a real HAProxy, one sent PROXY headers of version 1, the other of
# version 2; the clients spread over both by HAProxy. One instance is killed: its clients
# come back through HAProxy to the other, with the address of their new run, and every
# name is current in named. AUTO is the client's address, not HAProxy's (127.0.0.1, which
# no A record may hold), and the header is refused from an address not named.
case_behind_haproxy() {
  command -v haproxy >/dev/null || world_unavailable "haproxy is not installed (Debian package haproxy)"
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  local n instance
  for n in 1 2 3 4 5 6; do passwd "user$n" "secret$n"; done
  passwd auto auto-secret
  for instance in 1 2; do
    cat >"$W/instance$instance.conf" <<EOF
listen 127.0.0.1 500$instance
listen $other_address 500$instance
proxy-from 127.0.0.1
users $users
partial-timeout 2
first-record-timeout 2
update-timeout 1
domain $zone
  primary 127.0.0.1 53
  key $keyfile
EOF
  done
  cat >"$W/haproxy.cfg" <<EOF
global
  maxconn 200
defaults
  mode tcp
  timeout connect 1s
  timeout client 1h
  timeout server 1h
  retries 3
  option redispatch
frontend updates
  bind $service_address:50
  default_backend instances
backend instances
  balance roundrobin
  server one 127.0.0.1:5001 send-proxy check inter 200ms fall 1 rise 2
  server two 127.0.0.1:5002 send-proxy-v2 check inter 200ms fall 1 rise 2
EOF
  declare -A instance_pid=()
  for instance in 1 2; do
    "$ZW_SERVICE_PROGRAM" --config "$W/instance$instance.conf" 2>>"$W/instance$instance.log" &
    instance_pid[$instance]=$!
  done
  # HAProxy takes a server for up from its start, and for down from its first failed
  # check, which an instance not yet listening fails: then it needs two checks to be back,
  # and the clients below all go to the other. So the instances listen first.
  for instance in 1 2; do
    wait_until 5 instance_listens "$instance" ||
      { fail "instance $instance did not start: $(tail -n 5 "$W/instance$instance.log")"; return; }
  done
  haproxy -db -f "$W/haproxy.cfg" >"$W/haproxy.log" 2>&1 &
  local haproxy_pid=$!
  wait_until 5 zw_listens || { fail "haproxy did not listen: $(cat "$W/haproxy.log")"; return; }

  # A client under a service manager: run again 0.3 s after it ends, each run after the
  # first from a new address (198.51.100.N, then 198.51.100.(N + 100)).
  supervise() {
    local tag=$1 n=$2 run=0 child=""
    trap 'kill "$child" 2>/dev/null; exit 0' TERM
    while :; do
      run=$((run + 1))
      echo "$run" >"$W/$tag.runs"
      "${client_clock[@]}" "${client[@]}" "198.51.100.$((run == 1 ? n : n + 100))" "user$n" \
        "secret$n" "$zone" -d >>"$W/$tag.out" 2>>"$W/$tag.err" &
      child=$!
      wait "$child"
      sleep 0.3
    done
  }
  step="clients spread over both instances"
  for n in 1 2 3 4 5 6; do
    supervise "c$n" "$n" &
    client_pids[c$n]=$!
    wait_until 10 client_shows "c$n" "good 198.51.100.$n" ||
      fail "client $n: $(cat "$W/c$n.out" "$W/c$n.err")"
  done
  for instance in 1 2; do
    [ "$(grep -c "^good user=user" "$W/instance$instance.log")" -ge 2 ] ||
      fail "instance $instance took fewer than 2 clients: $(cat "$W/instance$instance.log")"
  done
  grep -q "^good user=user1 name=user1.$zone address=198.51.100.1 peer=$service_address " \
    "$W/instance1.log" "$W/instance2.log" || fail "the log's peer is not the client's address"

  step="AUTO is the client's own address"
  printf 'auto auto-secret %s\n' "$zone" >"$ZW_SETTINGS"
  client_run auto auto -d
  expect_reply auto "good $service_address"
  expect_records "auto.$zone" "60 $service_address"
  client_end auto

  step="one instance killed: its clients come back through HAProxy to the other"
  local killed=1 other=2 moved=()
  kill -9 "${instance_pid[$killed]}"
  wait "${instance_pid[$killed]}" 2>/dev/null
  for n in 1 2 3 4 5 6; do
    grep -q "^good user=user$n " "$W/instance$killed.log" && moved+=("$n")
  done
  [ "${#moved[@]}" -ge 2 ] || fail "only ${#moved[@]} clients were on the killed instance"
  for n in "${moved[@]}"; do
    wait_until 30 client_shows "c$n" "good 198.51.100.$((n + 100))" ||
      fail "client $n did not come back: $(tail -n 3 "$W/c$n.out" "$W/c$n.err")"
    grep -q "^good user=user$n .*address=198.51.100.$((n + 100)) peer=$service_address " \
      "$W/instance$other.log" || fail "client $n came back elsewhere than instance $other"
  done

  step="every name current in named"
  local runs
  for n in 1 2 3 4 5 6; do
    runs=$(cat "$W/c$n.runs")
    expect_records "user$n.$zone" "60 198.51.100.$((runs == 1 ? n : n + 100))"
  done

  step="a PROXY header from an address not named is a record, refused"
  printf 'PROXY TCP4 198.51.100.99 %s 40000 5002\r\n' "$other_address" >"$W/header"
  head -c 120 /dev/zero >>"$W/header"
  exec {raw}<>"/dev/tcp/$other_address/500$other" || { fail "no connection to instance $other"; return; }
  cat "$W/header" >&"$raw" 2>/dev/null
  timeout 5 cat <&"$raw" >"$W/raw.reply" 2>/dev/null
  raw_status=$?
  exec {raw}>&-
  expect_raw_reply $'badrecord\n'
  step="a version 2 header from an address not named is a record, refused: badauth"
  # The signature, version 2 PROXY over TCP4, 12 bytes of addresses and ports.
  printf '\r\n\r\n\0\r\nQUIT\n\x21\x11\0\x0c\xc6\x33\x64\x63\xc0\x00\x02\x02\x9c\x40\x13\x8a' >"$W/header"
  head -c $((120 - 28)) /dev/zero >>"$W/header"
  exec {raw}<>"/dev/tcp/$other_address/500$other" || { fail "no connection to instance $other"; return; }
  cat "$W/header" >&"$raw" 2>/dev/null
  timeout 5 cat <&"$raw" >"$W/raw.reply" 2>/dev/null
  raw_status=$?
  exec {raw}>&-
  expect_raw_reply $'badauth\n'

  step="behind the balancer the per-source limit (16) is the client's that the header names"
  local held=() i
  for i in $(seq 17); do
    exec {raw}<>"/dev/tcp/127.0.0.1/500$other" || { fail "no connection to instance $other"; return; }
    printf 'PROXY TCP4 203.0.113.77 %s %d 50\r\n' "$service_address" $((40000 + i)) >&"$raw"
    held+=("$raw")
    sleep 0.05
  done
  timeout 1 cat <&"${held[16]}" >/dev/null 2>&1
  [ $? != 124 ] || fail "the 17th connection of one client behind the balancer was kept"
  timeout 0.3 cat <&"${held[15]}" >/dev/null 2>&1
  [ $? = 124 ] || fail "the 16th connection of one client behind the balancer was closed"
  exec {raw}<>"/dev/tcp/127.0.0.1/500$other" || { fail "no connection to instance $other"; return; }
  printf 'PROXY TCP4 203.0.113.78 %s 40000 50\r\n' "$service_address" >&"$raw"
  timeout 0.3 cat <&"$raw" >/dev/null 2>&1
  [ $? = 124 ] || fail "a connection of another client behind the balancer was closed"
  held+=("$raw")
  for raw in "${held[@]}"; do exec {raw}>&-; done

  step="from the balancer's address, bytes that are no header: closed without a reply"
  exec {raw}<>"/dev/tcp/127.0.0.1/500$other" || { fail "no connection to instance $other"; return; }
  # In a subshell: the service resets the connection once it has seen enough, and a
  # SIGPIPE in the shell's own printf would end the test.
  (marker bob bob-secret AUTO "$zone" >&"$raw") 2>/dev/null
  timeout 5 cat <&"$raw" >"$W/raw.reply" 2>/dev/null
  raw_status=$?
  exec {raw}>&-
  expect_raw_reply ""
  grep -q "^no PROXY header from the balancer at 127.0.0.1 " "$W/instance$other.log" ||
    fail "no log line for the missing header"
  step=""
  local tag
  for tag in c1 c2 c3 c4 c5 c6; do
    kill "${client_pids[$tag]}" 2>/dev/null
    wait "${client_pids[$tag]}" 2>/dev/null
    unset "client_pids[$tag]"
  done
  kill "$haproxy_pid" "${instance_pid[$other]}" 2>/dev/null
  wait "$haproxy_pid" "${instance_pid[$other]}" 2>/dev/null
}

# A name server that answers nothing: the service has at most 64 updates with it at once,
# the rest wait their turn in order, and each ends dnserr when its time (1 s) is up.
case_updates_in_flight() {
  command -v python3 >/dev/null || world_unavailable "python3 is not installed (Debian package python3)"
  local clients=100 i
  # Hashes of yescrypt's least cost (password "benchpass"): a hundred checks take no time.
  local cheap='$y$j75$yXK1b3i.2mulTQ/HjnPtg0$uDETvESUnFfN5zttqugn6IxhSgjC6iV.5grDAwP06pA'
  for ((i = 0; i < clients; i++)); do printf 'u%d:%s\n' "$i" "$cheap"; done >"$users"
  write_settings "max-per-source $clients"
  # The stand-in name server: the time and the message id of every datagram, one a line.
  # The time is the kernel's, taken as the datagram came in (SO_TIMESTAMP): this reader may
  # fall behind on a busy machine, and its own clock would then squeeze the gaps measured.
  python3 -u -c '
import socket, struct, sys, time
SO_TIMESTAMP = 29
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMP, 1)
s.bind(("127.0.0.1", 53))
print("ready", flush=True)
while True:
    data, ancillary, flags, sender = s.recvmsg(65535, socket.CMSG_SPACE(16))
    stamps = [struct.unpack("qq", d[:16]) for level, kind, d in ancillary
              if level == socket.SOL_SOCKET and kind == SO_TIMESTAMP and len(d) >= 16]
    if not stamps:
        sys.exit("no receive time from the kernel")
    if len(data) >= 2:
        seconds, micros = stamps[0]
        print("%d.%06d %d" % (seconds, micros, struct.unpack("!H", data[:2])[0]), flush=True)
' >"$W/datagrams" 2>"$W/name-server.err" &
  local silent_pid=$!
  wait_until 5 grep -q '^ready' "$W/datagrams" || { fail "the stand-in name server did not start"; return; }
  zw_start || return
  # Every client's marker and record at once, then each one's reply.
  python3 -c '
import socket, sys, time
address, zone, count = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3])
def field(value, size): return value.ljust(size, b"\0")
conns = []
for i in range(count):
    record = field(b"u%d" % i, 20) + field(b"benchpass", 20) + field(b"198.51.100.%d" % (i + 1), 16) + field(zone, 64)
    c = socket.create_connection((address, 50))
    c.sendall(b"Dot 51\0" + record[7:] + record)
    conns.append(c)
deadline = time.monotonic() + 20
for c in conns:
    c.settimeout(max(0.1, deadline - time.monotonic()))
    try:
        print(c.recv(64).decode(errors="replace").strip() or "(closed)")
    except OSError as e:
        print("(%s)" % e)
' "$service_address" "$zone" "$clients" >"$W/replies"
  # Each dnserr came a second after its datagram, but the stand-in, which may fall behind
  # on a busy machine, may not have written the last ones yet.
  wait_until 5 datagrams_in "$clients"
  kill "$silent_pid" 2>/dev/null
  wait "$silent_pid" 2>/dev/null
  [ "$(grep -cx dnserr "$W/replies")" = "$clients" ] ||
    fail "not every client was answered dnserr: $(sort "$W/replies" | uniq -c | tr '\n' ' ')"
  # Counted as datagrams, not as distinct ids: an id is random and unique among the updates
  # in flight, so one of the last 36 may take an id that an ended one had.
  [ -s "$W/name-server.err" ] && fail "the stand-in name server: $(cat "$W/name-server.err")"
  [ "$(awk 'NR > 1' "$W/datagrams" | wc -l)" = "$clients" ] ||
    fail "the name server got $(awk 'NR > 1' "$W/datagrams" | wc -l) datagrams, not one for each of $clients updates"
  # One datagram an update (its time is up before its resend): of any 65 in a row, the last
  # went out once one of the 64 before it had ended, a timeout after it at the least.
  awk 'NR > 1 { t[n++] = $1 } END {
    for (i = 0; i + 64 < n; i++) if (t[i + 64] - t[i] < 0.9) { print i; exit 1 }
    if (n < 65) exit 1 }' "$W/datagrams" ||
    fail "more than 64 updates went out within one update-timeout: $(head -n 70 "$W/datagrams" | tr '\n' ' ')"
}

# flood_records COUNT USER PASSWORD [GOOD_USER GOOD_PASSWORD]: COUNT connections from
# the service's own address, each with a marker and a record of USER and PASSWORD; once
# the first of them is answered, the good user's record from $other_address, a source of
# its own. Every reply one a line as it came, "flood REPLY" or "good REPLY".
flood_records() {
  python3 -c '
import selectors, socket, sys, time
address, other, zone = sys.argv[1], sys.argv[2], sys.argv[3].encode()
count, user, password = int(sys.argv[4]), sys.argv[5].encode(), sys.argv[6].encode()
good = sys.argv[7:9]
def field(value, size): return value.ljust(size, b"\0")
def record(u, p, ip): return field(u, 20) + field(p, 20) + field(ip, 16) + field(zone, 64)
def send(conn, rec): conn.sendall(b"Dot 51\0" + rec[7:] + rec)
waiting = selectors.DefaultSelector()
for i in range(count):
    c = socket.create_connection((address, 50))
    send(c, record(user, password, b"198.51.100.%d" % (i + 1)))
    waiting.register(c, selectors.EVENT_READ, "flood")
left, deadline = count, time.monotonic() + 60
while left > 0 and time.monotonic() < deadline:
    for key, _ in waiting.select(timeout=1):
        reply = key.fileobj.recv(64).decode(errors="replace").strip() or "(closed)"
        print(key.data, reply, flush=True)
        waiting.unregister(key.fileobj)
        key.fileobj.close()
        left -= 1
        if good and key.data == "flood":
            c = socket.create_connection((address, 50), source_address=(other, 0))
            send(c, record(good[0].encode(), good[1].encode(), b"198.51.100.77"))
            waiting.register(c, selectors.EVENT_READ, "good")
            good, left = [], left + 1
' "$service_address" "$other_address" "$zone" "$@"
}

# The password checks' queue under a flood of wrong passwords from one source, each
# record within the limits: the workers take the sources' checks in turn, so a client of
# another source has its check after one or two of the flood's, not after its backlog,
# and its good comes while most of the flood still waits (by order, not by time: one
# worker, 16 checks at the default cost ahead of it in a queue of arrival order). Then a
# burst of wrong passwords at a limit of 5: a check under way counts against its source
# as it is queued, so the source gets 5 checks, the 5 badauth, and abuse for the rest
# without a worker's time, however many came at once.
case_password_queue() {
  command -v python3 >/dev/null || world_unavailable "python3 is not installed (Debian package python3)"
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  # mallory's hash at the default cost, as passwd makes it: each wrong password costs a
  # worker a real check.
  printf 'mallory-secret\n' | "$ZW_SERVICE_PROGRAM" --config "$conf" passwd mallory ||
    fail "zonewardend passwd mallory failed"
  write_settings "max-per-source 64" "max-failures 1000 600"
  local first
  first=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')
  # One core, so one worker.
  taskset -c "$first" "$ZW_SERVICE_PROGRAM" --config "$conf" 2>>"$W/service.log" &
  zw_pid=$!
  wait_until 5 zw_listens || { fail "zonewardend did not start: $(tail -n 5 "$W/service.log")"; return; }
  # named's first update of the zone starts its journal, which takes longer than a check.
  flood_records 1 bob bob-secret >"$W/warm"
  grep -qx "flood good 198.51.100.1" "$W/warm" || fail "bob's first update: $(cat "$W/warm")"
  step="a flood from one source"
  # 16 checks at the default cost: on two cores busy with other work, a worker at nice 10
  # takes about a second for each, and all must be answered within the flood's 60 s.
  flood_records 16 mallory wrong bob bob-secret >"$W/replies"
  grep -qx "good good 198.51.100.77" "$W/replies" ||
    fail "the good client got no good: $(grep '^good' "$W/replies")"
  [ "$(grep -cx "flood badauth" "$W/replies")" = 16 ] ||
    fail "not every flood record was answered badauth: $(sort "$W/replies" | uniq -c | tr '\n' ' ')"
  local after
  after=$(awk '/^good/ { seen = 1; next } seen && /^flood/ { n++ } END { print n + 0 }' "$W/replies")
  [ "$after" -ge 8 ] ||
    fail "the good reply came after all but $after of the flood's 16: $(tr '\n' ' ' <"$W/replies")"
  zw_stop
  step="a burst at the failure limit"
  write_settings "max-per-source 64" "max-failures 5 600"
  zw_start || return
  flood_records 20 mallory wrong >"$W/burst"
  [ "$(grep -cx "flood badauth" "$W/burst")" = 5 ] && [ "$(grep -cx "flood abuse" "$W/burst")" = 15 ] ||
    fail "not 5 badauth and 15 abuse: $(sort "$W/burst" | uniq -c | tr '\n' ' ')"
  kill -USR1 "$zw_pid"
  wait_until 5 grep -q '^counts: ' "$W/service.log"
  grep '^counts: ' "$W/service.log" | tail -n 1 | grep -q ' 5 password checks' ||
    fail "not 5 password checks: $(grep '^counts: ' "$W/service.log" | tail -n 1)"
}

# The password workers: one for each core the service may run on but one, which the
# event loop keeps, and one at the least; the count is the threads beside the loop's own.
case_password_workers() {
  local cores first threads runs=0
  passwd bob bob-secret
  cores=$(nproc)
  first=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')
  # The workers start after the service listens, before its ready line: the run's own.
  for cpus in "$first" all; do
    local expected=$((cores > 1 ? cores - 1 : 1)) pin=()
    [ "$cpus" = all ] || { expected=1; pin=(taskset -c "$cpus"); }
    "${pin[@]}" "$ZW_SERVICE_PROGRAM" --config "$conf" 2>>"$W/service.log" &
    zw_pid=$!
    runs=$((runs + 1))
    wait_until 5 zw_listens || { fail "zonewardend did not start: $(tail -n 5 "$W/service.log")"; return; }
    wait_until 5 zw_ready_lines "$runs"
    threads=$(awk '$1 == "Threads:" { print $2 }' "/proc/$zw_pid/status")
    [ "$threads" = $((expected + 1)) ] ||
      fail "on $cpus of $cores cores: $threads threads, not the loop and $expected workers"
    zw_stop
    wait_until 5 sh -c '! grep -q ":0032 00000000:0000 0A" /proc/net/tcp'
  done
}

# --check-config as the service reads the files at its start: it names each user whose
# hash is cheaper than the default's (the cases' own least-cost hashes), and not one made
# by passwd at the default cost, and the file is still good; it refuses a user's domain
# that the settings do not configure, with the line.
case_check_config() {
  passwd bob bob-secret
  printf 'carol-secret\n' | "$ZW_SERVICE_PROGRAM" --config "$conf" passwd carol ||
    fail "zonewardend passwd carol failed"
  step="cheap hashes"
  "$ZW_SERVICE_PROGRAM" --config "$conf" --check-config >"$W/check.out" 2>"$W/check.err" ||
    fail "--check-config: status $?: $(cat "$W/check.out" "$W/check.err")"
  grep -q ": good$" "$W/check.out" || fail "not good: $(cat "$W/check.out")"
  if [ -n "${ZW_LEAST_COST_HASH:-}" ]; then
    grep -q "^zonewardend: warning: $users:1: the hash of bob is not of the default method and cost" \
      "$W/check.err" || fail "no warning for bob: $(cat "$W/check.err")"
  fi
  grep -q "of carol" "$W/check.err" && fail "a warning for carol: $(cat "$W/check.err")"
  step="a domain the settings do not configure"
  printf 'dave:%s:nowhere.example\n' "$(sed -n 's/^carol:\([^:]*\).*/\1/p' "$users")" >>"$users"
  "$ZW_SERVICE_PROGRAM" --config "$conf" --check-config >"$W/check.out" 2>"$W/check.err"
  local status=$?
  [ "$status" = 78 ] || fail "--check-config: status $status, not 78: $(cat "$W/check.out")"
  grep -q "^zonewardend: $users:3: .*nowhere.example" "$W/check.err" ||
    fail "the refusal does not name the line and the domain: $(cat "$W/check.err")"
  grep -q "good" "$W/check.out" && fail "said good: $(cat "$W/check.out")"
}

# An update that can't be sent at all (no route to the zone's primary) ends at once in
# dnserr, and the log gives the send's error, not a wait for an answer that can't come.
case_unsendable_update() {
  passwd bob bob-secret
  # The world's only routes are its loopback's: 198.18.0.1 (a benchmarking range) has none.
  printf 'domain unroutable.test\n  primary 198.18.0.1 53\n  key %s\n' "$keyfile" >>"$conf"
  sed -i 's/^update-timeout .*/update-timeout 30/' "$conf"
  zw_start || return
  client_run far 192.0.2.44 bob bob-secret unroutable.test -d
  expect_reply far "dnserr"
  grep -q '^dnserr user=bob name=bob.unroutable.test .*detail=send\\x20to\\x20the\\x20name\\x20server:' \
    "$W/service.log" || fail "the log does not give the send's error: $(grep dnserr "$W/service.log")"
  client_ended far && fail "the client ended: $(cat "$W/far.err")"
}

# A second client of a name already current gets nochg, and its resends are then answered
# from memory, as a good's are: no password check for each.
case_nochg_then_memory() {
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  zw_start || return
  client_run first 192.0.2.60 bob bob-secret "$zone" -d
  expect_reply first "good 192.0.2.60"
  client_end first
  client_run second 192.0.2.60 bob bob-secret "$zone" -d
  expect_reply second "nochg 192.0.2.60"
  # SIGUSR1's counts line: "counts: C connections, R records, M answered from memory,
  # P password checks, U name-server updates"; the last one asked for.
  answered_from_memory() {
    kill -USR1 "$zw_pid"
    grep '^counts: ' "$W/service.log" | tail -n 1 | awk -v n="$1" '$6 + 0 >= n { ok = 1 } END { exit !ok }'
  }
  # The client's clock runs 100 times fast: a resend every 3 s.
  wait_until 20 answered_from_memory 3 ||
    fail "fewer than 3 resends answered from memory: $(grep '^counts: ' "$W/service.log" | tail -n 1)"
  local checks
  checks=$(grep '^counts: ' "$W/service.log" | tail -n 1 | awk '{ print $10 }')
  [ "$checks" = 2 ] || fail "$checks password checks, not 2 (one for each client's first record)"
  expect_records "$name" "60 192.0.2.60"
}

# Wrong passwords spaced out within the failure window still add up to abuse: the window
# is in seconds, and a source that waits between its guesses is not forgotten meanwhile.
case_failures_spaced() {
  server=named
  write_settings "max-failures 3 60"
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  zw_start || return
  { marker bob wrong 192.0.2.73 "$zone"; record bob wrong 192.0.2.73 "$zone"; } >"$W/wrong.bin"
  { marker bob bob-secret 192.0.2.73 "$zone"; record bob bob-secret 192.0.2.73 "$zone"; } >"$W/right.bin"
  local i
  for ((i = 0; i < 3; i++)); do
    raw_send "$W/wrong.bin" "" "$other_address"
    expect_raw_reply $'badauth\n'
    sleep 1.2
  done
  raw_send "$W/right.bin" "" "$other_address"
  expect_raw_reply $'abuse\n'
  expect_records "$name" "$original"
  step="abuse comes before every other check"
  { marker bob bob-secret 192.0.2.73 "$zone"; field 20 bob; printf '%020d' 0; field 16 192.0.2.73; field 64 "$zone"; } >"$W/broken.bin"
  raw_send "$W/broken.bin" "" "$other_address"
  expect_raw_reply $'abuse\n'
}

# Answers from elsewhere than the zone's primary are not the primary's: a stand-in takes
# the update on 127.0.0.1 port 53 and sends REFUSED with the update's id from another
# port and from another address, as an off-path guesser would; the update then ends with
# no answer, never refused.
case_forged_answers() {
  command -v python3 >/dev/null || world_unavailable "python3 is not installed (Debian package python3)"
  passwd bob bob-secret
  python3 -u -c '
import socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
forgers = []
for address, port in (("127.0.0.1", 5353), ("127.0.0.2", 53)):
    f = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    f.bind((address, port))
    forgers.append(f)
print("ready", flush=True)
while True:
    data, sender = s.recvfrom(65535)
    if len(data) < 12:
        continue
    # QR, opcode UPDATE (5), rcode REFUSED (5); no sections, no TSIG.
    answer = data[:2] + struct.pack("!HHHHH", 0x8000 | (5 << 11) | 5, 0, 0, 0, 0)
    for f in forgers:
        f.sendto(answer, sender)
    print("forged", struct.unpack("!H", data[:2])[0], flush=True)
' >"$W/forger.out" 2>"$W/forger.err" &
  local forger_pid=$!
  wait_until 5 grep -q '^ready' "$W/forger.out" || { fail "the stand-in did not start: $(cat "$W/forger.err")"; return; }
  zw_start || return
  client_run bob 192.0.2.45 bob bob-secret "$zone" -d
  expect_reply bob "dnserr"
  grep -q '^forged ' "$W/forger.out" || fail "the stand-in forged nothing: $(cat "$W/forger.err")"
  grep -q "^dnserr user=bob name=$name .*detail=no\\\\x20answer" "$W/service.log" ||
    fail "the update did not end with no answer: $(grep dnserr "$W/service.log")"
  kill "$forger_pid" 2>/dev/null
  wait "$forger_pid" 2>/dev/null
}

# A password changed in the users file takes effect on the connections already held: a
# resend of the user's record, answered from memory until then, is checked against the new
# line, fails, and the connection closes; another user's connection is left as it was.
case_revoked_password() {
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  passwd alice alice-secret
  zw_start || return
  wait_until 5 zw_watches_users
  client_run bob 192.0.2.97 bob bob-secret "$zone" -d
  client_run alice 192.0.2.98 alice alice-secret "$zone" -d
  expect_reply bob "good 192.0.2.97"
  expect_reply alice "good 192.0.2.98"
  passwd bob bob-new-secret
  wait_until 5 grep -q 'users file reloaded' "$W/service.log" || fail "no reload: $(cat "$W/service.log")"
  # The client resends every 3 s (its clock runs 100 times fast) and ends at the send
  # after the service closed.
  wait_until 20 client_ended bob || fail "bob's client still runs on its old password"
  grep -q "^badauth user=bob " "$W/service.log" ||
    fail "no badauth for bob's resend: $(cat "$W/service.log")"
  client_ended alice && fail "alice's client ended: $(cat "$W/alice.err")"
  grep -q "^badauth user=alice " "$W/service.log" && fail "alice's resend was refused"
  expect_records "bob.$zone" "60 192.0.2.97"
}

# passwd warns of a new user whose name the zone holds already (ns, the zone's own name
# server's host), and of no other: not of a name the zone lacks, nor of a user it already
# has; the user is written all the same.
case_passwd_shadowed_name() {
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  local user
  for user in ns carol ns; do
    printf '%s-secret\n' "$user" | "$ZW_SERVICE_PROGRAM" --config "$conf" passwd "$user" \
      2>"$W/passwd-$user.err" || fail "zonewardend passwd $user: $(cat "$W/passwd-$user.err")"
    [ "$user" = ns ] && [ ! -e "$W/ns.first" ] && { cp "$W/passwd-ns.err" "$W/ns.first"; continue; }
    [ -s "$W/passwd-$user.err" ] && fail "passwd $user said: $(cat "$W/passwd-$user.err")"
  done
  grep -q "^zonewardend: passwd: warning: the zone already holds ns.$zone;" "$W/ns.first" ||
    fail "no warning for ns: $(cat "$W/ns.first")"
  grep -q "^ns:" "$users" || fail "ns was not written"
}

# zw_holds_connection: the service's side of a connection to port 50 is established.
zw_holds_connection() { grep -q ':0032 [0-9A-F]\{8\}:[0-9A-F]\{4\} 01 ' /proc/net/tcp; }
resends_shown() { [ "$(grep -c '^Sending IP Update\.' "$W/$1.out")" -ge "$2" ]; }

# A client that resends on time is held past any number of idle timeouts: each accepted
# resend starts the idle time again. The service runs on the client's clock, 100 times fast
# (libfaketime scales the epoll_wait timeouts, which the service computes from its
# CLOCK_MONOTONIC, as it scales the clock): the client's 300 s between records take 3 s,
# idle-timeout 500 takes 5 s, and a resend comes 2 s before the idle time is up.
case_resends_past_idle_timeout() {
  [ ${#client_clock[@]} -gt 0 ] || world_unavailable "no libfaketime for a fast clock"
  zw_clock=("${client_clock[@]}")
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  # The other times, in the fast clock's seconds, long enough for a busy machine's real ones.
  write_settings "idle-timeout 500"
  sed -i 's/^update-timeout .*/update-timeout 200/; s/^partial-timeout .*/partial-timeout 50/
          s/^first-record-timeout .*/first-record-timeout 300/' "$conf"
  zw_start || return
  client_run held 192.0.2.70 bob bob-secret "$zone" -v
  expect_reply held "good 192.0.2.70"
  # The third resend comes 900 s after the record, 400 s past an idle time counted from
  # the connection's start: a connection cut off then is gone from the service's side, and
  # the client's sends to it fail.
  wait_until 30 eval 'resends_shown held 3 || client_ended held'
  resends_shown held 3 || fail "the client made $(grep -c '^Sending IP Update\.' "$W/held.out") resends, then ended: $(cat "$W/held.err")"
  client_ended held && fail "the client ended: $(cat "$W/held.err")"
  zw_holds_connection || fail "the service no longer holds the client's connection"
  expect_records "$name" "60 192.0.2.70"
}

# A record that comes in parts is waited for partial-timeout (2 s) from its first byte, and
# not longer: its rest 1 s after that byte is taken, its rest 2.5 s after that byte finds
# the connection closed. The margins hold on a busy machine: the shell's pause only ever
# runs long, which turns neither outcome (a rest later than 2 s is refused all the more);
# the 2.5 s step could pass wrongly only if the service read the first part over 0.5 s late.
case_partial_record_time() {
  server=named
  ns_start "$server" "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  zw_start || return
  local reply=""
  exec {raw}<>"/dev/tcp/$service_address/50"
  { marker bob bob-secret 192.0.2.80 "$zone"; record bob bob-secret 192.0.2.80 "$zone"; } >&"$raw"
  read -t 5 -r reply <&"$raw"
  [ "$reply" = "good 192.0.2.80" ] || fail "the first reply is '$reply'"

  step="the rest 1 s after the first part: taken"
  record bob bob-secret 192.0.2.81 "$zone" >"$W/parts"
  head -c 60 "$W/parts" >&"$raw"
  sleep 1
  tail -c +61 "$W/parts" >&"$raw"
  wait_until 5 records_are "$name" "60 192.0.2.81" || fail "the record did not land: $(records "$name")"

  step="the rest 2.5 s after the first part: the connection closed without it"
  record bob bob-secret 192.0.2.82 "$zone" >"$W/parts"
  head -c 60 "$W/parts" >&"$raw"
  sleep 2.5
  tail -c +61 "$W/parts" >&"$raw"
  timeout 5 cat <&"$raw" >/dev/null 2>&1
  [ $? = 124 ] && fail "the connection stayed open"
  exec {raw}>&-
  step=""
  expect_records "$name" "60 192.0.2.81"
  zw_running || fail "the service ended"
}

# An update whose first datagram is lost is sent again a second later, and ends good with
# the resend's answer. A relay in front of named drops the first datagram of each update;
# update-timeout 3 leaves the resend 2 s for its answer.
case_lost_update_datagram() {
  command -v python3 >/dev/null || world_unavailable "python3 is not installed (Debian package python3)"
  server=named
  # named listens only on the addresses of an interface.
  ip addr add 127.0.0.3/8 dev lo || exit 1
  ns_start "$server" "$W" "$zone" "$keyfile" 127.0.0.3 || { fail "named did not start"; return; }
  ns_relay 127.0.0.1 127.0.0.3 drop-first >"$W/relay.out" 2>"$W/relay.err" &
  local relay_pid=$!
  wait_until 5 grep -q '^ready' "$W/relay.out" || { fail "the relay did not start: $(cat "$W/relay.err")"; return; }
  passwd bob bob-secret
  sed -i 's/^update-timeout .*/update-timeout 3/' "$conf"
  zw_start || return
  expect_records "$name" "$original"
  { marker bob bob-secret 192.0.2.85 "$zone"; record bob bob-secret 192.0.2.85 "$zone"; } >"$W/stream.bin"
  first_reply "$W/stream.bin"
  [ "$(cat "$W/raw.reply")" = "good 192.0.2.85" ] || fail "the reply is '$(cat "$W/raw.reply")'"
  expect_records "$name" "60 192.0.2.85"
  local id
  id=$(awk '$1 == "dropped" { print $2; exit }' "$W/relay.out")
  [ -n "$id" ] || fail "the relay dropped nothing: $(cat "$W/relay.out")"
  grep -qx "passed $id" "$W/relay.out" || fail "the update was not sent again: $(cat "$W/relay.out")"
  [ -s "$W/relay.err" ] && fail "the relay: $(cat "$W/relay.err")"
  kill "$relay_pid" 2>/dev/null
  wait "$relay_pid" 2>/dev/null
}

declare -F "case_$case_name" >/dev/null || { echo "no case '$case_name'"; exit 2; }
"case_$case_name"
clients_end
zw_stop
ns_stop_all
if [ "$failures" -gt 0 ]; then
  echo "$case_name: $failures failure(s); files in $W"
  exit 1
fi
echo "$case_name: passed"
