#!/usr/bin/env bash
# End-to-end cases of the update service's dyndns2 listener: the built zonewardend over
# HTTPS, with a certificate of a test CA made here, between curl, ddclient, inadyn or the
# record client and a real named, each case in a private world of its own
# (tests/e2e/world.sh): its own network, /etc and files. Each outcome is checked in the
# zone with dig.
#
#   dyndns_e2e.sh CASE    with ZW_SERVICE_PROGRAM, ZW_CLIENT, ZW_DOMAIN and ZW_WORK set
#
# Every function case_NAME below is a case; CMake registers each one. Exits 77 (skipped)
# when the world can't be made or a tool is missing, unless ZONEWARDEN_E2E_REQUIRED=1.
set -u
case_name=${1:?usage: dyndns_e2e.sh CASE}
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
for tool in named dig tsig-keygen curl openssl; do
  command -v "$tool" >/dev/null ||
    world_unavailable "$tool is not installed (Debian packages bind9, bind9-dnsutils, curl, openssl)"
done
case $case_name in
  ddclient) command -v ddclient >/dev/null || world_unavailable "ddclient is not installed" ;;
  inadyn) command -v inadyn >/dev/null || world_unavailable "inadyn is not installed" ;;
esac
world_enter "$0" "$@"
world_make "$ZW_WORK/$case_name"

failures=0
step=""
fail() {
  echo "FAIL [$case_name${step:+: $step}]: $*"
  failures=$((failures + 1))
}
world_failed() { fail "$@"; }

# The service's host, and a second address of it for requests that must come from a
# source of their own (the kernel answers from the address it is asked on).
service_address=192.0.2.1
other_address=192.0.2.2
ip addr add "$service_address/32" dev lo || exit 1
ip addr add "$other_address/32" dev lo || exit 1
world_hosts "$ZW_DOMAIN=$service_address" "other.$ZW_DOMAIN=$other_address"
printf 'root:x:0:0:root:/root:/bin/sh\n' >/etc/passwd
printf 'root:x:0:\n' >/etc/group
zone=$ZW_DOMAIN
name=bob.$zone
original=$'300 198.51.100.1\n300 198.51.100.2'

ns_key "$W" zone-key >/dev/null || exit 1
keyfile=$W/zone-key.key
conf=$W/zonewardend.conf
users=$W/users

# --- the test CA and the service's certificate --------------------------------------------

# make_certificate NAME SUBJECT_NAME [rsa]: $W/NAME.pem and $W/NAME.key, signed by the
# test CA, for the DNS names SUBJECT_NAME and other.SUBJECT_NAME; a P-256 key, or with
# rsa an RSA one.
make_certificate() {
  local key=(-newkey ec -pkeyopt ec_paramgen_curve:P-256)
  [ "${3:-}" = rsa ] && key=(-newkey rsa:2048)
  openssl req -new "${key[@]}" -nodes -subj "/CN=$2" \
    -keyout "$W/$1.key" -out "$W/$1.csr" 2>/dev/null &&
    openssl x509 -req -in "$W/$1.csr" -CA "$W/ca.pem" -CAkey "$W/ca.key" -CAcreateserial \
      -days 2 -extfile <(printf 'subjectAltName=DNS:%s,DNS:other.%s\n' "$2" "$2") \
      -out "$W/$1.pem" 2>/dev/null
}
# The world's /etc has no openssl.cnf; req wants one with a section for the names.
printf '[req]\ndistinguished_name = name\n[name]\n' >"$W/openssl.cnf"
export OPENSSL_CONF=$W/openssl.cnf
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj /CN=zonewarden-test-ca -keyout "$W/ca.key" -out "$W/ca.pem" 2>/dev/null ||
  { fail "openssl made no CA"; exit 1; }
make_certificate server "$zone" || { fail "openssl made no certificate"; exit 1; }

# write_settings [LINES...]: the service's settings, with LINES among its options.
write_settings() {
  cat >"$conf" <<EOF2
listen 0.0.0.0 50
users $users
update-timeout 1
http-listen 0.0.0.0 443
tls-certificate $W/server.pem
tls-key $W/server.key
http-timeout 2
http-request-limit 2048
$(printf '%s\n' "$@")
domain $zone
  primary 127.0.0.1 53
  key $keyfile
domain other.test
  primary 127.0.0.1 53
  key $keyfile
EOF2
}
write_settings

passwd() {
  local user=$1 password=$2
  shift 2
  printf '%s\n' "$password" | "$ZW_SERVICE_PROGRAM" --config "$conf" passwd "$user" "$@" ||
    fail "zonewardend passwd $user failed"
}

zw_pid=""
zw_start() {
  "$ZW_SERVICE_PROGRAM" --config "$conf" 2>>"$W/service.log" &
  zw_pid=$!
  wait_until 5 zw_listens && return 0
  fail "zonewardend did not start: $(tail -n 5 "$W/service.log")"
  return 1
}
# The listener on port 443 (0x01BB), in the world's own table of sockets.
zw_listens() { grep -q ":01BB 00000000:0000 0A" /proc/net/tcp; }
zw_stop() {
  [ -n "$zw_pid" ] && { kill "$zw_pid" 2>/dev/null; wait "$zw_pid" 2>/dev/null; }
  zw_pid=""
}
zw_running() { [ -n "$zw_pid" ] && kill -0 "$zw_pid" 2>/dev/null; }
zw_ended() { [ ! -e "/proc/$zw_pid" ] || grep -q '^[0-9]* ([^)]*) Z' "/proc/$zw_pid/stat"; }

# The zone's A and AAAA sets of a name, "TTL ADDRESS" lines, sorted.
records() { ns_records named "$1"; }
aaaa_records() {
  dig +time=1 +tries=1 +norecurse +noall +answer @127.0.0.1 "$1" AAAA |
    awk '$4 == "AAAA" { print $2, $5 }' | sort
}
expect_records() {
  local got
  got=$(records "$1")
  [ "$got" = "$2" ] || fail "$1 holds A '${got//$'\n'/, }', not '${2//$'\n'/, }'"
}
expect_aaaa() {
  local got
  got=$(aaaa_records "$1")
  [ "$got" = "$2" ] || fail "$1 holds AAAA '${got//$'\n'/, }', not '${2//$'\n'/, }'"
}

start_all() {
  ns_update_types="A AAAA"
  ns_start named "$W" "$zone" "$keyfile" || { fail "named did not start"; return 1; }
  passwd bob bob-secret
  passwd alice alice-secret "$zone"
  zw_start
}

# curl takes "localhost" for 127.0.0.1 whatever /etc/hosts says; the service's name is
# the service's address here.
to_service=(--resolve "$zone:443:$service_address")

# fetch PATH [CURL ARGS...]: a GET of https://DOMAIN/PATH with the test CA; the status in
# $status, the body in $W/body, the headers in $W/headers.
# expect_reply STATUS TEXT: what fetch got; TEXT read as printf's %b reads it.
fetch() {
  local path=$1
  shift
  status=$(curl -sS --max-time 10 "${to_service[@]}" --cacert "$W/ca.pem" -D "$W/headers" -o "$W/body" \
    -w '%{http_code}' "$@" "https://$zone$path" 2>"$W/curl.err")
}
expect_reply() {
  [ "$status" = "$1" ] || fail "status $status, not $1 ($(cat "$W/curl.err"))"
  printf '%b' "$2" >"$W/expected"
  cmp -s "$W/body" "$W/expected" ||
    fail "the reply is '$(od -An -c "$W/body" | tr -s ' ')', not '$(od -An -c "$W/expected" | tr -s ' ')'"
}

# --- the cases -----------------------------------------------------------------------------

# Each row: a request, its status and reply, and the zone as it must be after it.
case_error_table() {
  start_all || return
  local tag path args code reply
  while IFS='|' read -r tag path args code reply; do
    step=$tag
    # shellcheck disable=SC2086
    fetch "$path" $args
    expect_reply "$code" "$reply"
    expect_records "$name" "$original"
    expect_aaaa "$name" ""
    [ -z "$(records "alice.$zone")" ] || fail "alice's name was made"
  done <<EOF
no credentials|/nic/update?hostname=$name&myip=192.0.2.30||401|badauth\n
wrong password|/nic/update?hostname=$name&myip=192.0.2.30|-u bob:wrong|401|badauth\n
unknown user|/nic/update?hostname=$name&myip=192.0.2.30|-u mallory:bob-secret|401|badauth\n
not the user's name|/nic/update?hostname=alice.$zone&myip=192.0.2.30|-u bob:bob-secret|200|nohost\n
a domain not configured|/nic/update?hostname=bob.nowhere.test&myip=192.0.2.30|-u bob:bob-secret|200|nohost\n
a user limited to another domain|/nic/update?hostname=alice.other.test&myip=192.0.2.30|-u alice:alice-secret|200|nohost\n
an empty label|/nic/update?hostname=bob..$zone&myip=192.0.2.30|-u bob:bob-secret|200|notfqdn\n
one label|/nic/update?hostname=bob&myip=192.0.2.30|-u bob:bob-secret|200|notfqdn\n
no hostname|/nic/update?myip=192.0.2.30|-u bob:bob-secret|200|notfqdn\n
an underscore|/nic/update?hostname=bob_1.$zone&myip=192.0.2.30|-u bob:bob-secret|200|notfqdn\n
loopback myip|/nic/update?hostname=$name&myip=127.0.0.1|-u bob:bob-secret|200|badaddr\n
not an address|/nic/update?hostname=$name&myip=192.0.2.300|-u bob:bob-secret|200|badaddr\n
a leading zero|/nic/update?hostname=$name&myip=192.0.2.030|-u bob:bob-secret|200|badaddr\n
two IPv4 addresses|/nic/update?hostname=$name&myip=192.0.2.30,192.0.2.31|-u bob:bob-secret|200|badaddr\n
link-local IPv6|/nic/update?hostname=$name&myip=fe80::1|-u bob:bob-secret|200|badaddr\n
another path|/nic/other?hostname=$name&myip=192.0.2.30|-u bob:bob-secret|404|badrequest\n
a POST|/nic/update?hostname=$name&myip=192.0.2.30|-u bob:bob-secret -X POST|405|badrequest\n
EOF
  step="the 401 asks for Basic credentials"
  fetch "/nic/update?hostname=$name"
  grep -qi '^WWW-Authenticate: Basic realm="zonewarden"' "$W/headers" ||
    fail "no WWW-Authenticate: $(cat "$W/headers")"
  step="curl --anyauth: the 401, then the credentials on a second connection"
  status=$(curl -sS --max-time 10 "${to_service[@]}" --cacert "$W/ca.pem" --anyauth -u bob:bob-secret -o "$W/body" \
    -w '%{http_code} %{num_connects}' "https://$zone/nic/update?hostname=$name&myip=192.0.2.40")
  [ "$status" = "200 2" ] || fail "status and connections '$status', not '200 2'"
  printf 'good 192.0.2.40\n' | cmp -s - "$W/body" || fail "the reply is '$(cat "$W/body")'"
  expect_records "$name" "60 192.0.2.40"
  step="the same address again"
  fetch "/nic/update?hostname=$name&myip=192.0.2.40" -u bob:bob-secret
  expect_reply 200 $'nochg 192.0.2.40\n'
  step="no myip: the request's source address, by the path /update"
  fetch "/update?hostname=$name" -u bob:bob-secret
  expect_reply 200 $'good 192.0.2.1\n'
  expect_records "$name" "60 192.0.2.1"
  step="OpenWrt's ddns-scripts: the README's update_url, the credentials in it, expanded"
  status=$(curl -sS --max-time 10 "${to_service[@]}" --cacert "$W/ca.pem" -o "$W/body" \
    -w '%{http_code}' "https://bob:bob-secret@$zone/nic/update?hostname=$name&myip=192.0.2.42")
  expect_reply 200 $'good 192.0.2.42\n'
  expect_records "$name" "60 192.0.2.42"
  step="the name in capitals with a final dot"
  fetch "/nic/update?hostname=BOB.${zone^^}.&myip=192.0.2.41" -u bob:bob-secret
  expect_reply 200 $'good 192.0.2.41\n'
  expect_records "$name" "60 192.0.2.41"
  step=""
  grep -q "good user=bob name=$name address=192.0.2.41 peer=$service_address" "$W/service.log" ||
    fail "no log line for the update: $(cat "$W/service.log")"
  grep -q "badauth user=bob peer=$service_address" "$W/service.log" ||
    fail "no log line for the wrong password"
  grep -q 'bob-secret' "$W/service.log" && fail "the password is in the log"
  zw_running || fail "the service ended"
}

# Several names in one request, one line each; IPv6 into the AAAA set, both families at
# once; a zone the name server does not serve gives dnserr.
case_names_and_families() {
  start_all || return
  step="three names"
  fetch "/nic/update?hostname=$name,alice.$zone,bob.other.test&myip=192.0.2.50" -u bob:bob-secret
  expect_reply 200 $'good 192.0.2.50\nnohost\ndnserr\n'
  expect_records "$name" "60 192.0.2.50"
  expect_aaaa "$name" ""
  step="IPv6: the AAAA set, the A set left"
  fetch "/nic/update?hostname=$name&myip=2001:db8::5" -u bob:bob-secret
  expect_reply 200 $'good 2001:db8::5\n'
  expect_records "$name" "60 192.0.2.50"
  expect_aaaa "$name" "60 2001:db8::5"
  step="both, the A set unchanged"
  fetch "/nic/update?hostname=$name&myip=192.0.2.50,2001:db8::6" -u bob:bob-secret
  expect_reply 200 $'good 192.0.2.50,2001:db8::6\n'
  expect_records "$name" "60 192.0.2.50"
  expect_aaaa "$name" "60 2001:db8::6"
  step="both again, in the other order"
  fetch "/nic/update?hostname=$name&myip=2001:db8::6,192.0.2.50" -u bob:bob-secret
  expect_reply 200 $'nochg 192.0.2.50,2001:db8::6\n'
  step="more names than dyndns2 takes"
  local many=$name
  for _ in $(seq 20); do many+=",$name"; done
  fetch "/nic/update?hostname=$many&myip=192.0.2.51" -u bob:bob-secret
  expect_reply 200 $'numhost\n'
  expect_records "$name" "60 192.0.2.50"
  step="a name server that is down"
  ns_stop named
  fetch "/nic/update?hostname=$name&myip=192.0.2.52" -u bob:bob-secret
  expect_reply 200 $'dnserr\n'
  zw_running || fail "the service ended"
}

# The request limits: a URL and a header past http-request-limit, a connection that sends
# nothing, a request that trickles in, TLS handshakes that fail; the service serves the
# next request.
case_limits() {
  start_all || return
  local long idle raw
  long=$(head -c 3000 /dev/zero | tr '\0' a)
  step="an over-long URL"
  fetch "/nic/update?hostname=$name&myip=192.0.2.60&pad=$long" -u bob:bob-secret
  [ "$status" = 414 ] || fail "status $status, not 414"
  step="an over-long header"
  fetch "/nic/update?hostname=$name&myip=192.0.2.60" -u bob:bob-secret -H "X-Pad: $long"
  [ "$status" = 431 ] || fail "status $status, not 431"
  expect_records "$name" "$original"
  step="a connection that sends nothing"
  exec {idle}<>"/dev/tcp/$service_address/443"
  timeout 8 cat <&"$idle" >/dev/null 2>&1
  [ $? != 124 ] || fail "the service did not close a silent connection within 8 s"
  exec {idle}>&-
  step="a request that trickles in for longer than http-timeout"
  {
    printf 'GET /nic/update?hostname=%s HTTP/1.1\r\nHost: %s\r\n' "$name" "$zone"
    for _ in $(seq 30); do
      printf 'X-Slow: 1\r\n'
      sleep 0.3
    done
  } | timeout 8 openssl s_client -quiet -connect "$service_address:443" -servername "$zone" \
    -CAfile "$W/ca.pem" >"$W/slow.out" 2>/dev/null
  [ "${PIPESTATUS[1]}" != 124 ] || fail "the service did not close a trickling request within 8 s"
  step="failed TLS handshakes: bytes that are no TLS, and a client that does not trust the CA"
  exec {raw}<>"/dev/tcp/$service_address/443"
  # In a subshell: the service may reset the connection after the first bytes, and the
  # shell's own printf, which may write in pieces, would take the SIGPIPE and end the test.
  (printf 'GET / HTTP/1.0\r\n\r\n' >&"$raw") 2>/dev/null
  timeout 5 cat <&"$raw" >/dev/null 2>&1
  exec {raw}>&-
  status=$(curl -sS --max-time 5 "${to_service[@]}" -o /dev/null -w '%{http_code}' -u bob:bob-secret \
    "https://$zone/nic/update?hostname=$name&myip=192.0.2.62" 2>/dev/null)
  [ "$status" = 000 ] || fail "curl without the CA got status $status"
  expect_records "$name" "$original"
  step="the service serves the next request"
  fetch "/nic/update?hostname=$name&myip=192.0.2.61" -u bob:bob-secret
  expect_reply 200 $'good 192.0.2.61\n'
  expect_records "$name" "60 192.0.2.61"
  zw_running || fail "the service ended"
}

# A source's connections count across both listeners (max-per-source), and the HTTPS
# listener holds at most http-max-connections; past either a connection is closed at once.
case_connection_limits() {
  write_settings "max-per-source 2" "http-max-connections 3"
  sed -i 's/^http-timeout .*/http-timeout 60/' "$conf"
  start_all || return
  local a b c
  step="two record connections from one source, then HTTPS from it"
  exec {a}<>"/dev/tcp/$service_address/50" {b}<>"/dev/tcp/$service_address/50"
  fetch "/nic/update?hostname=$name&myip=192.0.2.130" -u bob:bob-secret
  [ "$status" = 000 ] || fail "a third connection of the source got status $status"
  expect_records "$name" "$original"
  step="another source meanwhile"
  fetch "/nic/update?hostname=$name&myip=192.0.2.130" -u bob:bob-secret --interface "$other_address"
  expect_reply 200 $'good 192.0.2.130\n'
  exec {a}>&- {b}>&-
  step="the source's own again, once its connections are gone"
  wait_until 5 fetch_ok "/nic/update?hostname=$name&myip=192.0.2.131" ||
    fail "the source is still refused: $status"
  expect_records "$name" "60 192.0.2.131"
  step="three idle HTTPS connections from two sources fill the listener"
  exec {a}<>"/dev/tcp/$service_address/443" {b}<>"/dev/tcp/$service_address/443"
  exec {c}<>"/dev/tcp/$other_address/443"
  ip addr add 192.0.2.3/32 dev lo
  fetch "/nic/update?hostname=$name&myip=192.0.2.132" -u bob:bob-secret --interface 192.0.2.3
  [ "$status" = 000 ] || fail "a fourth HTTPS connection got status $status"
  exec {a}>&- {b}>&- {c}>&-
  expect_records "$name" "60 192.0.2.131"
  step="the fourth source once the three are gone"
  wait_until 5 fetch_ok "/nic/update?hostname=$name&myip=192.0.2.133" --interface 192.0.2.3 ||
    fail "the fourth source is still refused: $status"
  expect_records "$name" "60 192.0.2.133"
  zw_running || fail "the service ended"
}
# start_with_file_limit N: named, bob, and the service under a file limit of N.
start_with_file_limit() {
  ns_update_types="A AAAA"
  ns_start named "$W" "$zone" "$keyfile" || { fail "named did not start"; return 1; }
  passwd bob bob-secret
  (ulimit -n "$1" && exec "$ZW_SERVICE_PROGRAM" --config "$conf") 2>>"$W/service.log" &
  zw_pid=$!
  wait_until 5 zw_listens && return 0
  fail "zonewardend did not start: $(tail -n 5 "$W/service.log")"
  return 1
}

# closed_by_service N: N of this box's connections to the record port are closed from the
# service's side and not yet from ours (CLOSE_WAIT).
closed_by_service() { [ "$(grep -c ' [0-9A-F]\{8\}:0032 08 ' /proc/net/tcp)" -ge "$1" ]; }

# The record port's connections leave the HTTPS listener's descriptors free: under a file
# limit of 100 the records get 100 less the margin of 64 and http-max-connections (3).
case_file_limit() {
  # Under a limit of 100, of which the service keeps 64: limits that do not fit are
  # refused with the numbers, those that just fit are taken.
  local row settings out check_status
  passwd bob bob-secret
  for row in "78:max-connections 34:http-max-connections 3" \
    "0:max-connections 33:http-max-connections 3" "78:http-max-connections 21" \
    "0:http-max-connections 20"; do
    IFS=: read -r -a settings <<<"${row#*:}"
    step="${settings[*]}"
    write_settings "${settings[@]}"
    out=$( (ulimit -n 100 && exec "$ZW_SERVICE_PROGRAM" --config "$conf" --check-config) 2>&1)
    check_status=$?
    [ "$check_status" = "${row%%:*}" ] || fail "--check-config: status $check_status, '$out'"
    [ "$check_status" = 0 ] || [[ $out == *"file limit is 100"* ]] || fail "the message: '$out'"
  done
  step=""
  write_settings "max-per-source 64" "http-max-connections 3" "first-record-timeout 30"
  start_with_file_limit 100 || return
  # The service listens before it writes its ready line.
  wait_until 5 grep -q "up to 33 connections" "$W/service.log" ||
    fail "the record port's limit: $(grep ready: "$W/service.log")"
  step="the record port full, an HTTPS request goes through"
  local held=() fd i
  for i in $(seq 40); do
    exec {fd}<>"/dev/tcp/$service_address/50" && held+=("$fd")
  done
  # Full once the service has taken its 33 and closed the rest, which it does in the order
  # they came; until then the request below would not meet a full port.
  wait_until 5 closed_by_service $((${#held[@]} - 33)) ||
    fail "the service did not close the connections past its 33: $(grep -c ' [0-9A-F]\{8\}:0032 08 ' /proc/net/tcp) closed"
  fetch "/nic/update?hostname=$name&myip=192.0.2.140" -u bob:bob-secret
  expect_reply 200 $'good 192.0.2.140\n'
  expect_records "$name" "60 192.0.2.140"
  for fd in "${held[@]}"; do exec {fd}>&-; done
  zw_running || fail "the service ended"
}
# Past the file limit a client of either listener is taken and closed at once by way of
# the spare descriptor, and the service serves again once descriptors are free. Settings
# past the limit are refused at the start: the limit is lowered under the running service.
case_past_file_limit() {
  write_settings "max-per-source 200" "max-connections 1000" "first-record-timeout 30"
  start_with_file_limit 2048 || return
  prlimit --pid "$zw_pid" --nofile=100 || fail "prlimit failed"
  local held=() fd i
  for i in $(seq 120); do
    exec {fd}<>"/dev/tcp/$service_address/50" && held+=("$fd")
  done
  step="a record client past the limit"
  timeout 2 cat <&"${held[119]}" >/dev/null 2>&1
  [ $? != 124 ] || fail "the service kept a connection past its file limit"
  step="an HTTPS client past the limit"
  fetch "/nic/update?hostname=$name&myip=192.0.2.141" -u bob:bob-secret
  [ "$status" = 000 ] || fail "an HTTPS request past the file limit got status $status"
  for fd in "${held[@]}"; do exec {fd}>&-; done
  step="descriptors free again"
  wait_until 5 fetch_ok "/nic/update?hostname=$name&myip=192.0.2.142" ||
    fail "the service does not serve again: status $status"
  expect_records "$name" "60 192.0.2.142"
  zw_running || fail "the service ended"
}
# fetch_ok PATH [CURL ARGS...]: bob's request got a 200.
fetch_ok() {
  fetch "$@" -u bob:bob-secret
  [ "$status" = 200 ]
}

# The failed-password limit counts a source's failures on both listeners: past it the
# right password gets abuse, on HTTPS and on the record port; another source is served.
case_abuse() {
  write_settings "max-failures 3 600"
  start_all || return
  local i client
  for i in 1 2 3; do
    step="wrong password $i"
    fetch "/nic/update?hostname=$name&myip=192.0.2.70" -u bob:wrong
    expect_reply 401 $'badauth\n'
  done
  step="the right password after three failures"
  fetch "/nic/update?hostname=$name&myip=192.0.2.70" -u bob:bob-secret
  expect_reply 200 $'abuse\n'
  expect_records "$name" "$original"
  step="another source"
  fetch "/nic/update?hostname=$name&myip=192.0.2.70" -u bob:bob-secret --interface "$other_address"
  expect_reply 200 $'good 192.0.2.70\n'
  expect_records "$name" "60 192.0.2.70"
  step="the record listener refuses the first source too"
  "$ZW_CLIENT" 192.0.2.71 bob bob-secret "$zone" -d >"$W/client.out" 2>&1 &
  client=$!
  wait_until 10 grep -q abuse "$W/client.out" ||
    fail "the client did not show abuse: $(cat "$W/client.out")"
  kill "$client" 2>/dev/null
  wait "$client" 2>/dev/null
  expect_records "$name" "60 192.0.2.70"
}

# A burst of wrong passwords at once, at a limit of 3: each check under way counts
# against the source as it is queued, with the record port's, so the source gets 3
# checks, the 3 badauth, and abuse for the rest, however many came before the first
# result; without that, every request of the burst cost a check.
case_abuse_burst() {
  write_settings "max-failures 3 600"
  start_all || return
  local i pids=()
  for i in $(seq 10); do
    curl -sS --max-time 20 "${to_service[@]}" --cacert "$W/ca.pem" -o "$W/burst.$i" -u bob:wrong \
      "https://$zone/nic/update?hostname=$name&myip=192.0.2.70" 2>"$W/burst.$i.err" &
    pids+=("$!")
  done
  wait "${pids[@]}"
  [ "$(cat "$W"/burst.? "$W"/burst.?? | grep -cx badauth)" = 3 ] &&
    [ "$(cat "$W"/burst.? "$W"/burst.?? | grep -cx abuse)" = 7 ] ||
    fail "not 3 badauth and 7 abuse: $(cat "$W"/burst.? "$W"/burst.?? | sort | uniq -c | tr '\n' ' ')"
  expect_records "$name" "$original"
}

# The record client and a dyndns2 client on the same user's name in one run: the A set by
# the client's record, the AAAA set by curl, then the A set by curl again.
case_both_protocols() {
  start_all || return
  local client
  "$ZW_CLIENT" 192.0.2.80 bob bob-secret "$zone" -d >"$W/client.out" 2>&1 &
  client=$!
  wait_until 10 grep -q "good 192.0.2.80" "$W/client.out" ||
    fail "the client did not show good: $(cat "$W/client.out")"
  fetch "/nic/update?hostname=$name&myip=2001:db8::80" -u bob:bob-secret
  expect_reply 200 $'good 2001:db8::80\n'
  fetch "/nic/update?hostname=$name&myip=192.0.2.80" -u bob:bob-secret
  expect_reply 200 $'nochg 192.0.2.80\n'
  expect_records "$name" "60 192.0.2.80"
  expect_aaaa "$name" "60 2001:db8::80"
  fetch "/nic/update?hostname=$name&myip=192.0.2.81" -u bob:bob-secret
  expect_reply 200 $'good 192.0.2.81\n'
  expect_records "$name" "60 192.0.2.81"
  # SIGUSR1's counts take both listeners: the record's check and update, and the three
  # requests' checks and their two updates (the nochg needs none).
  step="SIGUSR1's counts"
  kill -USR1 "$zw_pid"
  local counts="counts: 1 connections, 1 records, 0 answered from memory, 4 password checks, 3 name-server updates"
  wait_until 5 grep -q "^counts: " "$W/service.log" || fail "no counts line: $(cat "$W/service.log")"
  grep -qx "$counts" "$W/service.log" || fail "not '$counts': $(grep '^counts: ' "$W/service.log")"
  kill "$client" 2>/dev/null
  wait "$client" 2>/dev/null
}

# http-listen given once for each family, as a service outside systemd behind DS-Lite
# needs it: each line's address gets its listener, the IPv6 one for IPv6 only.
case_listen_on_both_families() {
  write_settings "http-listen :: 443"
  start_all || return
  wait_until 5 grep -q ":01BB 00000000000000000000000000000000:0000 0A" /proc/net/tcp6 ||
    fail "no IPv6 listener on port 443: $(cat "$W/service.log")"
  step="over IPv4"
  fetch "/nic/update?hostname=$name&myip=192.0.2.150" -u bob:bob-secret
  expect_reply 200 $'good 192.0.2.150\n'
  step="over IPv6"
  fetch "/nic/update?hostname=$name&myip=2001:db8::150" -u bob:bob-secret \
    --resolve "$zone:443:[::1]"
  expect_reply 200 $'good 2001:db8::150\n'
  grep -q "good user=bob name=$name address=2001:db8::150 .*::1" "$W/service.log" ||
    fail "no log line of the IPv6 request from ::1: $(tail -n 3 "$W/service.log")"
  expect_records "$name" "60 192.0.2.150"
  expect_aaaa "$name" "60 2001:db8::150"
}

# SIGHUP reads the certificate again: a new pair is served from then on; a broken pair is
# refused, and the old one stays in force.
case_tls_reload() {
  start_all || return
  local before after
  fingerprint() {
    openssl s_client -connect "$service_address:443" -servername "$zone" </dev/null 2>/dev/null |
      openssl x509 -noout -fingerprint -sha256
  }
  before=$(fingerprint)
  make_certificate server "$zone" || fail "openssl made no certificate"
  kill -HUP "$zw_pid"
  wait_until 5 grep -q "TLS certificate reloaded" "$W/service.log" ||
    fail "no reload: $(cat "$W/service.log")"
  after=$(fingerprint)
  [ -n "$before" ] && [ "$before" != "$after" ] || fail "the certificate served is the same: $before"
  step="a key that is not the certificate's"
  openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:P-256 -out "$W/server.key" 2>/dev/null
  kill -HUP "$zw_pid"
  wait_until 5 grep -q "TLS certificate not reloaded" "$W/service.log" ||
    fail "the broken pair was not refused"
  [ "$(fingerprint)" = "$after" ] || fail "the certificate served changed"
  "$ZW_SERVICE_PROGRAM" --config "$conf" --check-config >"$W/check.out" 2>&1
  check_status=$?
  [ "$check_status" = 78 ] && grep -q "server.key" "$W/check.out" ||
    fail "--check-config of the broken pair: status $check_status, '$(cat "$W/check.out")'"
  fetch "/nic/update?hostname=$name&myip=192.0.2.90" -u bob:bob-secret
  expect_reply 200 $'good 192.0.2.90\n'
}

# reloads_logged N: the service has logged N reloads of the certificate or more.
reloads_logged() { [ "$(grep -c "TLS certificate reloaded" "$W/service.log")" -ge "$1" ]; }
# reload_tls: one SIGHUP, and its log line in $reload_line.
reload_tls() {
  local before
  before=$(grep -c "TLS certificate reloaded" "$W/service.log")
  kill -HUP "$zw_pid"
  wait_until 5 reloads_logged $((before + 1)) || fail "no reload: $(tail -n 3 "$W/service.log")"
  reload_line=$(grep "TLS certificate reloaded" "$W/service.log" | tail -n 1)
}

# A connection held open across many reloads keeps the pair its handshake was given, and
# no other: each replaced pair that no connection holds is freed at once, so that the
# count of pairs stays at two (the held one and the current one) however many reloads
# come, and drops to one when the connection ends. The count is the service's own, from
# its reload line: exact, where the process's size would move with the allocator.
case_tls_reload_held_connection() {
  write_settings
  sed -i 's/^http-timeout .*/http-timeout 600/' "$conf"
  start_all || return
  mkfifo "$W/held.in" || { fail "mkfifo failed"; return; }
  openssl s_client -connect "$service_address:443" -servername "$zone" -CAfile "$W/ca.pem" \
    -ign_eof <"$W/held.in" >"$W/held.out" 2>&1 &
  local held=$! i
  exec 7>"$W/held.in"
  wait_until 5 grep -q "Verify return code: 0" "$W/held.out" ||
    { fail "no handshake: $(cat "$W/held.out")"; exec 7>&-; return; }
  for i in $(seq 1 30); do
    step="reload $i"
    reload_tls
    [[ $reload_line == *"; 2 certificate pairs in use" ]] || { fail "'$reload_line'"; break; }
  done
  step="the held connection's request after the reloads"
  printf 'GET /nic/update?hostname=%s&myip=192.0.2.160 HTTP/1.1\r\nHost: %s\r\nAuthorization: Basic %s\r\n\r\n' \
    "$name" "$zone" "$(printf bob:bob-secret | base64)" >&7
  wait_until 5 grep -q "good 192.0.2.160" "$W/held.out" ||
    fail "no reply on the held connection: $(tail -n 5 "$W/held.out")"
  exec 7>&-
  wait "$held"
  step="a reload once it has closed"
  reload_tls
  [[ $reload_line == *"; 1 certificate pair in use" ]] || fail "'$reload_line'"
  expect_records "$name" "60 192.0.2.160"
}

# Reloads in the middle of a handshake: one while the ClientHello has come half, two
# more after the server's flight, before the client's. The key exchange is RSA's, in
# TLS 1.2, so that the server's key decrypts the client's secret only in that second
# flight, from the pair it was given a flight before. The handshake must complete with
# that pair and the request be answered.
case_tls_reload_in_handshake() {
  make_certificate server "$zone" rsa || { fail "openssl made no certificate"; return; }
  start_all || return
  cat >"$W/client.py" <<'PY'
import socket, ssl, sys

host, name, ca, path, credentials = sys.argv[1:6]
request = "GET %s HTTP/1.1\r\nHost: %s\r\nAuthorization: Basic %s\r\n\r\n" % (
    path, name, credentials)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.load_verify_locations(ca)
context.maximum_version = ssl.TLSVersion.TLSv1_2
context.set_ciphers("AES128-GCM-SHA256")  # RSA key exchange
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
tls = context.wrap_bio(incoming, outgoing, server_hostname=name)
connection = socket.create_connection((host, 443))


def step():
    try:
        tls.do_handshake()
        return True
    except ssl.SSLWantReadError:
        return False


def pause(what):
    print(what)
    if sys.stdin.readline().strip() != "go":
        sys.exit("not told to go on")


def receive():
    data = connection.recv(65536)
    if not data:
        sys.exit("the service closed the connection")
    incoming.write(data)


step()
hello = outgoing.read()
connection.sendall(hello[:20])
pause("half a hello")
connection.sendall(hello[20:])
while True:
    receive()
    done = step()
    flight = outgoing.read()
    if done or flight:
        break
pause("the server's flight")
connection.sendall(flight)
while not step():
    connection.sendall(outgoing.read())
    receive()
connection.sendall(outgoing.read())
tls.write(request.encode())
connection.sendall(outgoing.read())
reply = b""
while True:
    try:
        chunk = tls.read(65536)
        if not chunk:
            break  # the server's close_notify
        reply += chunk
    except ssl.SSLWantReadError:
        data = connection.recv(65536)
        if not data:
            break
        incoming.write(data)
    except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
        break
print("reply " + reply.decode(errors="replace").replace("\r\n", "|"))
PY
  local line
  coproc client {
    python3 -u "$W/client.py" "$service_address" "$zone" "$W/ca.pem" \
      "/nic/update?hostname=$name&myip=192.0.2.170" "$(printf bob:bob-secret | base64)" 2>&1
  }
  local to_client=${client[1]} from_client=${client[0]}
  step="half a ClientHello"
  read -r -t 10 line <&"$from_client"
  [ "$line" = "half a hello" ] || { fail "the client: '$line'"; return; }
  reload_tls
  echo go >&"$to_client"
  step="the server's flight sent, the client's not yet"
  read -r -t 10 line <&"$from_client"
  [ "$line" = "the server's flight" ] || { fail "the client: '$line'"; return; }
  reload_tls
  reload_tls
  [[ $reload_line == *"; 2 certificate pairs in use" ]] || fail "'$reload_line'"
  echo go >&"$to_client"
  step="the handshake's end and the request"
  read -r -t 10 line <&"$from_client"
  [[ $line == "reply HTTP/1.1 200 "*"||good 192.0.2.170" ]] || fail "the client: '$line'"
  zw_running || fail "the service ended: $(tail -n 5 "$W/service.log")"
  expect_records "$name" "60 192.0.2.170"
  fetch "/nic/update?hostname=$name&myip=192.0.2.171" -u bob:bob-secret
  expect_reply 200 $'good 192.0.2.171\n'
}

# A path that names no regular file: a FIFO without a writer (whose open would wait for
# one) or /dev/zero (endless, and a crash inside GnuTLS as a key) is refused at once with
# its path, by --check-config and by a reload, which keeps the old files in force.
case_hostile_files() {
  passwd bob bob-secret
  mkfifo "$W/fifo" || { fail "mkfifo failed"; return; }
  local row setting path out check_status
  for row in "users:$W/fifo" "tls-key:$W/fifo" "tls-certificate:/dev/zero" \
    "tls-key:/dev/zero" "key:$W/fifo"; do
    setting=${row%%:*} path=${row#*:}
    step="$setting $path"
    write_settings
    sed -i "s|^\( *$setting\) .*|\1 $path|" "$conf"
    out=$(timeout 10 "$ZW_SERVICE_PROGRAM" --config "$conf" --check-config 2>&1)
    check_status=$?
    [ "$check_status" = 78 ] && [[ $out == *"$path: "*"not a regular file"* ]] ||
      fail "--check-config: status $check_status, '$out'"
  done
  step="a reload"
  write_settings
  start_all || return
  rm "$W/server.key" && mkfifo "$W/server.key" || { fail "mkfifo failed"; return; }
  kill -HUP "$zw_pid"
  wait_until 5 grep -q "TLS certificate not reloaded.*server.key: a FIFO" "$W/service.log" ||
    fail "the FIFO as the key was not refused: $(tail -n 3 "$W/service.log")"
  fetch "/nic/update?hostname=$name&myip=192.0.2.91" -u bob:bob-secret
  expect_reply 200 $'good 192.0.2.91\n'
}

# Debian's ddclient, as a router owner would set it up for this service: dyndns2 over
# TLS, the test CA its only trust; then a second run with the address unchanged. The
# settings here are the README's recipe. ddclient takes no server name without a dot
# (the test builds' domain is "localhost"): it is sent to the service's other name.
case_ddclient() {
  start_all || return
  cat >"$W/ddclient.conf" <<EOF
daemon=0
syslog=no
ssl=yes
ssl_ca_file=$W/ca.pem
use=ip, ip=192.0.2.100
protocol=dyndns2
server=other.$zone
login=bob
password='bob-secret'
$name
EOF
  chmod 600 "$W/ddclient.conf"
  run_ddclient() {
    timeout 30 ddclient -foreground -daemon=0 -file "$W/ddclient.conf" -cache "$W/ddclient.cache" \
      -verbose -noquiet "$@" >"$W/ddclient.out" 2>&1
  }
  step="the first update"
  run_ddclient || fail "ddclient failed: $(cat "$W/ddclient.out")"
  grep -q "SUCCESS:.*$name" "$W/ddclient.out" || fail "ddclient did not say SUCCESS: $(cat "$W/ddclient.out")"
  expect_records "$name" "60 192.0.2.100"
  grep -q "good user=bob name=$name address=192.0.2.100" "$W/service.log" ||
    fail "no log line for ddclient's update"
  step="forced again, the same address: nochg"
  run_ddclient -force || fail "ddclient failed: $(cat "$W/ddclient.out")"
  grep -q "nochg user=bob name=$name address=192.0.2.100" "$W/service.log" ||
    fail "no nochg for ddclient's second update: $(tail -n 3 "$W/service.log")"
  step="a wrong password"
  sed -i "s/^password=.*/password='not-the-secret'/" "$W/ddclient.conf"
  sed -i 's/ip=192.0.2.100/ip=192.0.2.101/' "$W/ddclient.conf"
  run_ddclient -force
  grep -qi "badauth\|authentication\|401" "$W/ddclient.out" ||
    fail "ddclient did not report the refusal: $(cat "$W/ddclient.out")"
  expect_records "$name" "60 192.0.2.100"
}

# Debian's inadyn with a custom provider over HTTPS, the address from a command, as the
# README's recipe has it.
case_inadyn() {
  start_all || return
  mkdir -p "$W/inadyn-cache"
  cat >"$W/inadyn.conf" <<EOF
period = 300
ca-trust-file = $W/ca.pem
custom zonewarden {
    ssl             = true
    username        = bob
    password        = bob-secret
    checkip-command = "/bin/echo 192.0.2.110"
    ddns-server     = $zone
    ddns-path       = "/nic/update?hostname=%h&myip=%i"
    hostname        = $name
}
EOF
  chmod 600 "$W/inadyn.conf"
  step="the first update"
  timeout 30 inadyn --once --foreground --no-pidfile -f "$W/inadyn.conf" \
    --cache-dir="$W/inadyn-cache" -l debug >"$W/inadyn.out" 2>&1 ||
    fail "inadyn failed: $(tail -n 20 "$W/inadyn.out")"
  expect_records "$name" "60 192.0.2.110"
  grep -q "good user=bob name=$name address=192.0.2.110" "$W/service.log" ||
    fail "no log line for inadyn's update: $(tail -n 20 "$W/inadyn.out")"
  step="a new address, forced"
  sed -i 's|/bin/echo 192.0.2.110|/bin/echo 192.0.2.111|' "$W/inadyn.conf"
  timeout 30 inadyn --once --force --foreground --no-pidfile -f "$W/inadyn.conf" \
    --cache-dir="$W/inadyn-cache" -l debug >"$W/inadyn.out" 2>&1 ||
    fail "inadyn failed: $(tail -n 20 "$W/inadyn.out")"
  expect_records "$name" "60 192.0.2.111"
}

# Socket activation as the units do it: the listeners come from the service manager, the
# dyndns2 ones named "https" (FileDescriptorName=), and replace the settings' lines: the
# settings' own http-listen port stays closed.
case_socket_activation() {
  command -v systemd-socket-activate >/dev/null ||
    world_unavailable "systemd-socket-activate is not installed (Debian package systemd)"
  write_settings
  sed -i 's/^http-listen .*/http-listen 0.0.0.0 8443/; s/^listen .*/listen 0.0.0.0 5050/' "$conf"
  ns_update_types="A AAAA"
  ns_start named "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  systemd-socket-activate -l "$service_address:50" -l "$service_address:443" \
    -l "$other_address:443" --fdname=records:https:https \
    "$ZW_SERVICE_PROGRAM" --config "$conf" 2>>"$W/service.log" &
  zw_pid=$!
  wait_until 5 zw_listens || { fail "systemd-socket-activate does not listen"; return; }
  step="the first request starts the service on the handed-over listener"
  fetch "/nic/update?hostname=$name&myip=192.0.2.120" -u bob:bob-secret
  expect_reply 200 $'good 192.0.2.120\n'
  expect_records "$name" "60 192.0.2.120"
  step="the second https listener"
  fetch "/nic/update?hostname=$name&myip=192.0.2.121" -u bob:bob-secret \
    --resolve "$zone:443:$other_address"
  expect_reply 200 $'good 192.0.2.121\n'
  step="the record listener"
  "$ZW_CLIENT" 192.0.2.122 bob bob-secret "$zone" -d >"$W/client.out" 2>&1 &
  local client=$!
  wait_until 10 grep -q "good 192.0.2.122" "$W/client.out" ||
    fail "the client did not show good: $(cat "$W/client.out")"
  kill "$client" 2>/dev/null
  wait "$client" 2>/dev/null
  step="the settings' own ports"
  grep -q ":20FB 00000000:0000 0A" /proc/net/tcp && fail "the service listens on 8443 as well"
  grep -q ":13BA 00000000:0000 0A" /proc/net/tcp && fail "the service listens on 5050 as well"
  grep -q "ready: " "$W/service.log" || fail "the service did not start: $(cat "$W/service.log")"
}

# http-cleartext yes with a loopback http-listen passes the settings' check, but the
# socket unit's listener is bound where the unit says: one on a public address is refused
# at the start rather than served in clear text.
case_socket_activation_cleartext() {
  command -v systemd-socket-activate >/dev/null ||
    world_unavailable "systemd-socket-activate is not installed (Debian package systemd)"
  write_settings
  sed -i 's/^http-listen .*/http-listen 127.0.0.1 8080\nhttp-cleartext yes/; /^tls-/d' "$conf"
  passwd bob bob-secret
  "$ZW_SERVICE_PROGRAM" --config "$conf" --check-config >"$W/check.out" 2>&1 ||
    fail "--check-config of cleartext on loopback: $(cat "$W/check.out")"
  systemd-socket-activate -l "$service_address:50" -l "$service_address:443" \
    --fdname=records:https "$ZW_SERVICE_PROGRAM" --config "$conf" 2>>"$W/service.log" &
  zw_pid=$!
  wait_until 5 zw_listens || { fail "systemd-socket-activate does not listen"; return; }
  curl -sS --max-time 5 "http://$service_address:443/nic/update" -o /dev/null 2>/dev/null
  # Ended, and not yet reaped (a zombie) or gone: wait then gives its status at once.
  wait_until 10 zw_ended || { fail "the service runs: $(cat "$W/service.log")"; return; }
  wait "$zw_pid"
  local status=$?
  zw_pid=""
  [ "$status" = 78 ] || fail "the service's status: $status"
  grep -q "http-cleartext yes on the https listener .* on $service_address port 443" \
    "$W/service.log" || fail "the log: $(cat "$W/service.log")"
}

# Started by the record port's socket alone (the HTTPS socket not enabled): the records
# are served and the dyndns2 listener is off, with a log line, rather than the whole
# service failing on a port it may not take.
case_socket_activation_without_https() {
  command -v systemd-socket-activate >/dev/null ||
    world_unavailable "systemd-socket-activate is not installed (Debian package systemd)"
  ns_start named "$W" "$zone" "$keyfile" || { fail "named did not start"; return; }
  passwd bob bob-secret
  systemd-socket-activate -l "$service_address:50" --fdname=records \
    "$ZW_SERVICE_PROGRAM" --config "$conf" 2>>"$W/service.log" &
  zw_pid=$!
  wait_until 5 grep -q ":0032 00000000:0000 0A" /proc/net/tcp ||
    { fail "systemd-socket-activate does not listen"; return; }
  "$ZW_CLIENT" 192.0.2.140 bob bob-secret "$zone" -d >"$W/client.out" 2>&1 &
  local client=$!
  wait_until 10 grep -q "good 192.0.2.140" "$W/client.out" ||
    fail "the client did not show good: $(cat "$W/client.out") $(cat "$W/service.log")"
  kill "$client" 2>/dev/null
  wait "$client" 2>/dev/null
  expect_records "$name" "60 192.0.2.140"
  grep -q "passed no https listener" "$W/service.log" || fail "no log line: $(cat "$W/service.log")"
  zw_listens && fail "the service listens on 443 itself"
}

# A request that came whole is not cut off at http-timeout while its update waits for the
# name server: that wait is update-timeout's. A relay in front of named holds each update
# 2.5 s, past http-timeout 1 and within update-timeout 5; the reply still comes, good.
case_slow_name_server() {
  command -v python3 >/dev/null || world_unavailable "python3 is not installed (Debian package python3)"
  # named listens only on the addresses of an interface.
  ip addr add 127.0.0.3/8 dev lo || exit 1
  ns_start named "$W" "$zone" "$keyfile" 127.0.0.3 || { fail "named did not start"; return; }
  ns_relay 127.0.0.1 127.0.0.3 delay 2.5 >"$W/relay.out" 2>"$W/relay.err" &
  local relay_pid=$!
  wait_until 5 grep -q '^ready' "$W/relay.out" || { fail "the relay did not start: $(cat "$W/relay.err")"; return; }
  passwd bob bob-secret
  sed -i 's/^update-timeout .*/update-timeout 5/; s/^http-timeout .*/http-timeout 1/' "$conf"
  zw_start || return
  fetch "/nic/update?hostname=$name&myip=192.0.2.77" -u bob:bob-secret
  expect_reply 200 'good 192.0.2.77\n'
  expect_records "$name" "60 192.0.2.77"
  grep -q '^held ' "$W/relay.out" || fail "the relay held no update: $(cat "$W/relay.out")"
  [ -s "$W/relay.err" ] && fail "the relay: $(cat "$W/relay.err")"
  kill "$relay_pid" 2>/dev/null
  wait "$relay_pid" 2>/dev/null
}

declare -F "case_$case_name" >/dev/null || { echo "no case '$case_name'"; exit 2; }
"case_$case_name"
zw_stop
ns_stop_all
if [ "$failures" -gt 0 ]; then
  echo "$case_name: $failures failure(s); files in $W"
  exit 1
fi
echo "$case_name: passed"
