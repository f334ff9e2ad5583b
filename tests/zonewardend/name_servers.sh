# shellcheck shell=bash
# A real named and a real knotd serving one zone, for the tests of the update service's
# name-server side. Sourced, not run, by a script that is already inside a network
# namespace of its own with its loopback up, and that runs as root there:
#
#   source tests/zonewardend/name_servers.sh
#   ns_key DIR NAME [ALGORITHM]           # DIR/NAME.key as tsig-keygen writes it
#   ns_start named|knotd DIR ZONE KEYFILE [ADDRESS]
#   ns_records named|knotd NAME [ADDRESS] # the name's A records: "TTL ADDRESS" lines, sorted
#   ns_stop named|knotd
#
# Each server has its configuration, zone, journal and run-time files in DIR/named or
# DIR/knotd and nothing anywhere else, but for knotd's control socket, in a directory of
# its own under /tmp that ns_stop removes; it listens on ADDRESS (127.0.0.1) port 53 and
# takes updates only when they are signed with the key in KEYFILE, and then only for A
# records (for the types in ns_update_types, "A AAAA" say, where the caller sets it).
# The zone starts with bob.ZONE holding two addresses, 198.51.100.1 and 198.51.100.2, so
# that the first replacement shows the whole set goes. Both run in the foreground of a
# background job, as root, with their logs in DIR/SERVER/log.

# The process of each running server, by the server's name.
declare -gA ns_pid=()
# knotd's run-time directory, which holds its control socket: a short path of its own
# under /tmp, since a socket's path has room for 107 bytes and DIR may be longer (a
# package build's tree).
declare -gA ns_rundir=()

ns_fail() {
  echo "name_servers: $*" >&2
  return 1
}

# ns_key DIR NAME [ALGORITHM]: a fresh key in DIR/NAME.key.
ns_key() {
  tsig-keygen -a "${3:-hmac-sha256}" "$2" >"$1/$2.key" || ns_fail "tsig-keygen failed"
}

# ns_key_field KEYFILE name|algorithm|secret: one field of a key file tsig-keygen wrote.
ns_key_field() {
  case $2 in
    name) sed -n 's/^key "\([^"]*\)".*/\1/p' "$1" ;;
    algorithm) sed -n 's/^[[:space:]]*algorithm \([^;]*\);.*/\1/p' "$1" ;;
    secret) sed -n 's/^[[:space:]]*secret "\([^"]*\)";.*/\1/p' "$1" ;;
  esac
}

ns_zone_file() {
  local zone=$1
  cat <<EOF
\$TTL 300
@ SOA ns.$zone. hostmaster.$zone. 1 3600 900 604800 300
@ NS ns.$zone.
ns A 127.0.0.1
bob A 198.51.100.1
bob A 198.51.100.2
EOF
}

# update-policy, not allow-update: "zonesub A" lets the key change the A records of the
# zone's names and nothing else, so a leaked key can't touch the SOA, the NS set or any
# other type; allow-update would give it the whole zone.
ns_named_conf() {
  local dir=$1 zone=$2 keyfile=$3 address=$4
  cat <<EOF
options {
  directory "$dir";
  pid-file "$dir/named.pid";
  session-keyfile "$dir/session.key";
  managed-keys-directory "$dir";
  listen-on port 53 { $address; };
  listen-on-v6 { none; };
  recursion no;
  dnssec-validation no;
  notify no;
};
controls { };
include "$keyfile";
zone "$zone" {
  type primary;
  file "$dir/$zone.zone";
  update-policy { grant $(ns_key_field "$keyfile" name) zonesub ${ns_update_types:-A}; };
};
EOF
}

# The same key in Knot's form, and an acl that is the same rule as named's update-policy.
ns_knotd_conf() {
  local dir=$1 zone=$2 keyfile=$3 address=$4 rundir=$5
  cat <<EOF
server:
  rundir: "$rundir"
  user: root:root
  listen: $address@53
log:
  - target: stderr
    any: info
database:
  storage: "$dir"
key:
  - id: $(ns_key_field "$keyfile" name)
    algorithm: $(ns_key_field "$keyfile" algorithm)
    secret: $(ns_key_field "$keyfile" secret)
acl:
  - id: zone-updates
    key: $(ns_key_field "$keyfile" name)
    action: update
    update-type: [$(printf '%s' "${ns_update_types:-A}" | sed 's/ /, /g')]
template:
  - id: default
    storage: "$dir"
    file: "%s.zone"
zone:
  - domain: $zone
    acl: zone-updates
EOF
}

ns_query() {
  local server=$1 address=$2 name=$3 type=$4
  case $server in
    named) dig +time=1 +tries=1 +norecurse +noall +answer "@$address" "$name" "$type" ;;
    knotd) kdig +time=1 +retry=0 +norecurse +noall +answer "@$address" "$name" "$type" ;;
  esac
}

# ns_start named|knotd DIR ZONE KEYFILE [ADDRESS]: returns once the server answers for the
# zone's SOA, or fails after 10 s with the server's log.
ns_start() {
  local server=$1 dir=$2/$1 zone=$3 keyfile=$4 address=${5:-127.0.0.1}
  [ -n "$(ns_key_field "$keyfile" secret)" ] || { ns_fail "$keyfile holds no key"; return 1; }
  mkdir -p "$dir" || return 1
  ns_zone_file "$zone" >"$dir/$zone.zone"
  case $server in
    named)
      ns_named_conf "$dir" "$zone" "$keyfile" "$address" >"$dir/named.conf"
      # -g: in the foreground, the log on standard error; no -u, so it stays root.
      named -g -4 -c "$dir/named.conf" >"$dir/log" 2>&1 &
      ;;
    knotd)
      ns_rundir[knotd]=$(mktemp -d /tmp/knotd.XXXXXX) || return 1
      ns_knotd_conf "$dir" "$zone" "$keyfile" "$address" "${ns_rundir[knotd]}" >"$dir/knot.conf"
      knotd -c "$dir/knot.conf" >"$dir/log" 2>&1 &
      ;;
    *) ns_fail "no server $server"; return 1 ;;
  esac
  local pid=$!
  ns_pid[$server]=$pid
  local deadline=$((${EPOCHREALTIME/./} + 10000000))
  until ns_query "$server" "$address" "$zone" SOA 2>/dev/null | grep -q SOA; do
    if ! kill -0 "$pid" 2>/dev/null || [ "${EPOCHREALTIME/./}" -ge "$deadline" ]; then
      ns_fail "$server did not start:"
      sed 's/^/  /' "$dir/log" >&2
      ns_stop "$server"
      return 1
    fi
    sleep 0.05
  done
}

# ns_records named|knotd NAME [ADDRESS]: "TTL ADDRESS" for each A record of NAME, sorted.
ns_records() {
  ns_query "$1" "${3:-127.0.0.1}" "$2" A | awk '$4 == "A" { print $2, $5 }' | sort
}

# ns_stop named|knotd: stops the server and waits until it is gone.
ns_stop() {
  local pid=${ns_pid[$1]:-}
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  unset "ns_pid[$1]"
  if [ -n "${ns_rundir[$1]:-}" ]; then
    rm -rf "${ns_rundir[$1]}"
    unset "ns_rundir[$1]"
  fi
}

# ns_stop_all: every server this shell started.
ns_stop_all() {
  local server
  for server in "${!ns_pid[@]}"; do ns_stop "$server"; done
}

# ns_relay ADDRESS UPSTREAM drop-first|delay [SECONDS]: in the foreground, a relay on
# ADDRESS port 53 to a server on UPSTREAM port 53, which answers from ADDRESS port 53 as
# the server itself would. Queries pass at once; of the updates (opcode 5), drop-first drops
# the first datagram of each message id and passes its resends, and delay holds each
# datagram SECONDS before it passes. Writes "ready", then a line for each datagram of an
# update: "dropped ID", "passed ID" or "held ID".
ns_relay() {
  python3 -u -c '
import heapq, select, socket, struct, sys, time
address, upstream, mode = sys.argv[1], sys.argv[2], sys.argv[3]
delay = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0
front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
front.bind((address, 53))
back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
back.connect((upstream, 53))
senders, seen, held, count = {}, set(), [], 0
print("ready")
while True:
    wait = max(0.0, held[0][0] - time.monotonic()) if held else None
    readable, _, _ = select.select([front, back], [], [], wait)
    while held and held[0][0] <= time.monotonic():
        back.send(heapq.heappop(held)[2])
    for s in readable:
        data, sender = s.recvfrom(65535)
        if len(data) < 12:
            continue
        message_id = struct.unpack("!H", data[:2])[0]
        if s is back:
            if message_id in senders:
                front.sendto(data, senders[message_id])
            continue
        senders[message_id] = sender
        if (data[2] >> 3) & 0xF != 5:
            back.send(data)
        elif mode == "drop-first" and message_id not in seen:
            seen.add(message_id)
            print("dropped", message_id)
        elif mode == "delay":
            count += 1
            heapq.heappush(held, (time.monotonic() + delay, count, data))
            print("held", message_id)
        else:
            back.send(data)
            print("passed", message_id)
' "$@"
}
