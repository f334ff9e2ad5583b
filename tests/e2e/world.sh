# The private world in which the built program meets the loopback update service, shared
# by the end-to-end tests, the demo and the benchmark. Sourced, not run:
#
#   source tests/e2e/world.sh
#   world_enter "$0" "$@"      # re-runs the caller inside its own namespaces, once
#   world_make DIR             # loopback up, a tmpfs over /etc, the world's host name
#
# Inside, nothing of the host is touched: the world has its own user, network, mount,
# host-name and (where allowed) PID namespaces, and /etc (hosts, host.conf, nsswitch.conf,
# the settings file) is a tmpfs.
#
# The caller defines world_unavailable REASON, called when the world can't be made here,
# and world_failed REASON, called when a part of the world fails in it (the service).

export LC_ALL=C

# How many times faster than the wall clock the program's clock runs under fast_clock:
# the 300-second keep-alive period then takes 0.3 s, the route delay 10 ms.
world_speed=1000
world_host_name=zw-box

# The faster clock is the monotonic one too, by which the program times its waits on the
# connection. Said outright: the default differs between libfaketime's builds (Debian's
# for arm64 and armhf leave that clock real).
export FAKETIME_DONT_FAKE_MONOTONIC=0

# fast_clock: the command prefix that runs a program under the faster clock; empty where
# no libfaketime is at hand (a static program ignores the preload in any case).
fast_clock=()
if [ -n "${ZW_FAST_CLOCK_LIBRARY:-}" ]; then
  fast_clock=(env LD_PRELOAD="$ZW_FAST_CLOCK_LIBRARY" FAKETIME="+0 x$world_speed")
fi

# world_enter SCRIPT ARGS...: runs SCRIPT again inside fresh namespaces, unless this is
# that run already.
world_enter() {
  [ -n "${ZW_WORLD_INSIDE:-}" ] && return 0
  local tool
  for tool in unshare ip timeout cmp od; do
    command -v "$tool" >/dev/null || world_unavailable "$tool is not installed"
  done
  local namespaces=(--user --map-root-user --net --mount --uts)
  unshare "${namespaces[@]}" true 2>/dev/null ||
    world_unavailable "this system does not let a user make user, network and mount namespaces"
  # A PID namespace too, where the system allows one: the world's processes then have
  # numbers of their own, and a kill by a number whose process ended long ago, in this
  # world or in another run beside it, can't reach a process of another world (the
  # machine's numbers come round again within seconds while a whole suite runs). When the
  # script ends, whatever it left running ends with it.
  if unshare "${namespaces[@]}" --pid --fork --mount-proc --kill-child true 2>/dev/null; then
    namespaces+=(--pid --fork --mount-proc --kill-child)
  fi
  exec unshare "${namespaces[@]}" env ZW_WORLD_INSIDE=1 bash "$@"
}

# world_make DIR: the world's network, /etc and host name; DIR (emptied) holds its files.
world_make() {
  W=$1
  # A program of an earlier run may still be leaving it (wine's server lingers for a
  # while): the old folder is moved aside and removed as far as it can be.
  if [ -e "$W" ]; then
    mv "$W" "$W.stale.$$.${EPOCHREALTIME/./}" || exit 1
    rm -rf "$W".stale.* 2>/dev/null
  fi
  mkdir -p "$W" || exit 1
  # Tools found through /etc/alternatives must be found before the tmpfs hides it.
  awk_program=$(readlink -f "$(type -P awk)")
  ip link set lo up || exit 1
  mount -t tmpfs -o mode=755 world-etc /etc || exit 1
  printf 'hosts: files\n' >/etc/nsswitch.conf
  # As Debian's netbase ships it: a name on several lines of /etc/hosts gets them all.
  printf 'multi on\n' >/etc/host.conf
  : >/etc/hosts
  hostname "$world_host_name"
  # For a runner that keeps state per world (wine: a prefix whose server, which owns the
  # program's sockets, has to live in this world's network).
  export ZW_WORLD=$W
}

awk() { "$awk_program" "$@"; }

# world_hosts NAME=ADDRESS...: the world's whole host table.
world_hosts() {
  : >/etc/hosts
  local entry
  for entry in "$@"; do printf '%s %s\n' "${entry#*=}" "${entry%%=*}" >>/etc/hosts; done
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when SECONDS of real
# time pass first.
wait_until() {
  local deadline=$((${EPOCHREALTIME/./} + $1 * 1000000))
  shift
  until "$@"; do
    [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || return 1
    sleep 0.01
  done
}

service_pid=""

# service_start ARGS...: the loopback service on port 50, recording what it receives in
# $W/wire and the time of each arrival in $W/arrivals; returns once it listens.
service_start() {
  rm -f "$W/wire" "$W/arrivals" "$W/ready"
  "$ZW_SERVICE" --capture "$W/wire" --arrivals "$W/arrivals" --ready "$W/ready" "$@" \
    >"$W/service.out" 2>&1 &
  service_pid=$!
  wait_until 5 test -e "$W/ready" && return 0
  world_failed "the loopback service did not start: $(cat "$W/service.out")"
  return 1
}

# service_stop: the service ended, and its port free for the next one: on a busy machine
# its listener has been seen to outlast the wait for its process.
service_stop() {
  [ -n "$service_pid" ] && { kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; }
  service_pid=""
  wait_until 5 service_port_free
}
# No socket listens on port 50 (0x0032), in the world's table of IPv4 sockets.
service_port_free() { ! grep -q ":0032 00000000:0000 0A" /proc/net/tcp; }

wire_size() { stat -c %s "$W/wire" 2>/dev/null || echo 0; }
wire_holds() { [ "$(wire_size)" -ge "$1" ]; }

# The client: ZW_CLIENT, run through ZW_CLIENT_RUNNER where the target needs one (an
# emulator).
read -r -a client_runner <<<"${ZW_CLIENT_RUNNER:-}"
client=("${client_runner[@]}" "$ZW_CLIENT")
client_pid=""

# The process that is the program itself, also under a runner that forks it.
client_process() {
  local child
  child=$(cat "/proc/$client_pid/task/$client_pid/children" 2>/dev/null)
  echo "${child:-$client_pid}"
}

client_alive() { kill -0 "$client_pid" 2>/dev/null; }

# The system call the program is blocked in, read from /proc/PID/syscall: its number and
# its first two arguments, or nothing while it runs or waits outside a system call. The
# numbers are the kernel's ABI for the processor of the process read, which is the build
# machine's also under an emulator: qemu-user and wine make the system calls themselves.
# Read by the shell itself, not by a child: the file is for a tracer of the process.
blocked_call=""
blocked_argument=""
blocked_second_argument=""
client_blocked_in() {
  local line
  blocked_call="" blocked_argument="" blocked_second_argument=""
  { read -r line <"/proc/$(client_process)/syscall"; } 2>/dev/null || return 1
  read -r blocked_call blocked_argument blocked_second_argument _ <<<"$line"
  case $blocked_call in '' | -1 | *[!0-9]*) blocked_call=""; return 1 ;; esac
}

# The numbers of the calls the program waits in, for this machine's processor.
case $(uname -m) in
  x86_64) declare -A call_number=([read]=0 [poll]=7 [select]=23 [nanosleep]=35
                                  [clock_nanosleep]=230 [pselect6]=270 [ppoll]=271) ;;
  # The generic table of the newer ports, which have no select or poll of their own.
  aarch64 | riscv64 | loongarch64)
    declare -A call_number=([read]=63 [pselect6]=72 [ppoll]=73 [nanosleep]=101
                            [clock_nanosleep]=115) ;;
  *) declare -A call_number=() ;;
esac

# client_blocked_in_one_of NAME...: the program is blocked in one of these system calls.
client_blocked_in_one_of() {
  client_blocked_in || return 1
  local name
  for name in "$@"; do
    [ "${call_number[$name]:-}" = "$blocked_call" ] && return 0
  done
  return 1
}

# blocked_on_descriptor KIND: the first argument of the call is a descriptor of KIND
# (socket, pipe), as /proc/PID/fd names it.
blocked_on_descriptor() {
  case $(readlink "/proc/$(client_process)/fd/$((blocked_argument))" 2>/dev/null) in
    "$1:["*) return 0 ;;
  esac
  return 1
}

# client_sleeping: the program waits in a sleep (the route delay or a keep-alive period),
# so everything it does before that sleep is done. A Windows program under wine sleeps in
# a select without descriptors.
client_sleeping() {
  if [ "${ZW_TARGET_SYSTEM:-}" = Windows ]; then
    client_blocked_in_one_of select pselect6 && [ $((blocked_argument)) = 0 ]
  else
    client_blocked_in_one_of nanosleep clock_nanosleep
  fi
}

# client_waiting_on_socket: the program waits on its socket, for the service's reply or
# for room to send: a poll of one descriptor. Under wine a wait on a socket is one of wine's
# server, which owns the socket: a read of the pipe from it.
client_waiting_on_socket() {
  if [ "${ZW_TARGET_SYSTEM:-}" = Windows ]; then
    client_blocked_in_one_of read && blocked_on_descriptor pipe
  else
    client_blocked_in_one_of poll ppoll && [ $((blocked_second_argument)) = 1 ]
  fi
}

# client_stop: stopped from outside, as a user or the service manager stops it.
client_stop() {
  [ -n "$client_pid" ] || return 0
  kill -TERM "$client_pid" 2>/dev/null
  wait "$client_pid" 2>/dev/null
  client_pid=""
}
