#!/usr/bin/env bash
# The signed update against a real named and a real knotd, each serving dyn.example.net on
# 127.0.0.1 port 53 in a network namespace of this test's own:
#   dns_update_live.sh PROBE
# For each server: the A records of bob.dyn.example.net are replaced, twice, and the
# whole set goes each time; a key of the right name with another secret, and a key the
# server does not know, are refused and change nothing; a zone the server does not serve
# is refused; and once the server is stopped, no answer comes.
#
# Runs as root, in new user, network, mount and PID namespaces: the servers die with it.
# The namespace has its own /proc, so that its processes see themselves there
# (LeakSanitizer).
# Exits 77 (skipped) when not root or when the namespaces can't be made, unless
# ZONEWARDEN_E2E_REQUIRED=1.
set -u
export LC_ALL=C
probe=${1:?usage: dns_update_live.sh PROBE}
here=$(cd "$(dirname "$0")" && pwd)

unavailable() {
  echo "SKIPPED: $*"
  if [ "${ZONEWARDEN_E2E_REQUIRED:-0}" = 1 ]; then
    echo "end-to-end tests are required here (ZONEWARDEN_E2E_REQUIRED=1)"
    exit 1
  fi
  exit 77
}

if [ -z "${ZW_DNS_LIVE_INSIDE:-}" ]; then
  [ "$(id -u)" = 0 ] || unavailable "named and knotd run as root in the test's namespaces: run it as root"
  # Missing servers or tools are a broken setup, not a reason to skip: scripts/install-deps
  # installs them.
  for tool in unshare ip named knotd dig kdig tsig-keygen; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps)"; exit 1; }
  done
  # A user namespace of its own as well: its root may set up its network even where the
  # machine's root lacks the network capability (a systemd-nspawn container without a
  # private network, as scripts/check-build-depends builds in).
  namespaces=(--user --map-root-user --net --mount --pid --fork --mount-proc)
  unshare "${namespaces[@]}" true 2>/dev/null ||
    unavailable "this system does not let root make user, network, mount and PID namespaces"
  exec unshare "${namespaces[@]}" env ZW_DNS_LIVE_INSIDE=1 bash "$0" "$@"
fi

ip link set lo up || exit 1
T=$(mktemp -d "${TMPDIR:-/tmp}/dns_update_live.XXXXXX") || exit 1
# The servers' files on a tmpfs of this namespace's own: gone with it whatever happens.
mount -t tmpfs -o mode=700 dns-live "$T" || exit 1
trap 'ns_stop_all; umount "$T"; rmdir "$T"' EXIT
# shellcheck source=name_servers.sh
source "$here/name_servers.sh"

zone=dyn.example.net
name=bob.$zone
failures=0
fail() {
  echo "FAIL [$server: $step]: $*"
  failures=$((failures + 1))
}

ns_key "$T" zonewarden-key || exit 1
mkdir "$T/wrong" "$T/unknown" || exit 1
ns_key "$T/wrong" zonewarden-key || exit 1
ns_key "$T/unknown" stranger-key || exit 1

# probe EXPECTED_STATUS WORD ZONE NAME ADDRESS KEYFILE [WAIT_MS]
probe() {
  local expected=$1 word=$2
  shift 2
  "$probe" 127.0.0.1 53 "$1" "$2" "$3" 60 "$4" ${5:+"$5"} >"$T/probe.out" 2>"$T/probe.err"
  local status=$?
  if [ "$status" != "$expected" ] || ! grep -q "^$word" "$T/probe.out"; then
    fail "probe exited $status (wanted $expected, '$word...'): $(cat "$T/probe.out" "$T/probe.err")"
    return 1
  fi
}

records_are() {
  local wanted=$1 found
  found=$(ns_records "$server" "$name" | paste -s -d ' ')
  [ "$found" = "$wanted" ] || fail "records of $name: '$found', wanted '$wanted'"
}

for server in named knotd; do
  step=start
  ns_start "$server" "$T" "$zone" "$T/zonewarden-key.key" || { fail "did not start"; continue; }
  step="the zone as loaded"
  records_are "300 198.51.100.1 300 198.51.100.2"

  step="first replacement"
  probe 0 accepted "$zone" "$name" 192.0.2.1 "$T/zonewarden-key.key"
  records_are "60 192.0.2.1"
  step="second replacement"
  probe 0 accepted "$zone" "$name" 192.0.2.2 "$T/zonewarden-key.key"
  records_are "60 192.0.2.2"

  step="another secret under the key's name"
  probe 1 "refused: NOTAUTH, TSIG BADSIG" "$zone" "$name" 192.0.2.66 "$T/wrong/zonewarden-key.key"
  records_are "60 192.0.2.2"
  step="a key the server does not know"
  probe 1 "refused: NOTAUTH, TSIG BADKEY" "$zone" "$name" 192.0.2.66 "$T/unknown/stranger-key.key"
  records_are "60 192.0.2.2"

  step="a zone the server does not serve"
  probe 1 "refused" other.example.org bob.other.example.org 192.0.2.66 "$T/zonewarden-key.key"
  records_are "60 192.0.2.2"

  step="stopped"
  ns_stop "$server"
  probe 2 "no answer" "$zone" "$name" 192.0.2.3 "$T/zonewarden-key.key" 300
done

[ "$failures" = 0 ] && echo "dns_update_live: named and knotd take the signed update, and only it"
exit $((failures > 0))
