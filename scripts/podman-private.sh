# shellcheck shell=bash
# Podman with a state of its own, for scripts/build-image and scripts/check-image. Sourced:
#
#   source scripts/podman-private.sh
#   podman_private_enter "$0" "$@"   # re-runs the caller in a private mount namespace, once
#   podman_private_init DIR          # the storage and settings under DIR, made afresh
#   zw_podman ARGS...                # podman on that storage
#   podman_private_done              # removes the run's short-lived state
#
# Nothing of the machine's podman is used or changed: the images, containers and settings
# of a run live under its DIR, so two runs side by side (and CI) share no state. The
# machine's hybrid cgroup layout makes crun refuse to start a container while the
# cgroup2 hierarchy is mounted at /sys/fs/cgroup/unified, and podman's default limits ask
# for more open files and processes than a process here may raise itself to: the run
# unmounts that hierarchy in its own mount namespace only, and gives the limits it has.

# podman_private_enter SCRIPT ARGS...: with ZW_PODMAN_UNSHARE naming further namespaces
# (--net --uts) for a caller that wants them.
podman_private_enter() {
  if [ -z "${ZW_PODMAN_INSIDE:-}" ]; then
    # shellcheck disable=SC2086
    exec unshare --mount --propagation private ${ZW_PODMAN_UNSHARE:-} \
      env ZW_PODMAN_INSIDE=1 bash "$@"
  fi
  if mountpoint -q /sys/fs/cgroup/unified 2>/dev/null; then
    umount /sys/fs/cgroup/unified || return 1
  fi
}

podman_private_init() {
  zw_podman_dir=$1
  if [ -d "$zw_podman_dir" ]; then
    # vfs layers hold the images' own files, owned by their users: only root removes them.
    rm -rf --one-file-system "$zw_podman_dir"
  fi
  mkdir -p "$zw_podman_dir"/{root,tmp}
  # podman refuses a run root of more than 50 characters (its sockets live there), which a
  # folder inside a clone can pass.
  zw_podman_run=$(mktemp -d /tmp/zw-podman.XXXXXX)
  cat >"$zw_podman_dir/storage.conf" <<CONF
[storage]
driver = "vfs"
graphroot = "$zw_podman_dir/root"
runroot = "$zw_podman_run"
CONF
  cat >"$zw_podman_dir/containers.conf" <<CONF
[containers]
default_ulimits = ["nofile=$(zw_limit -Sn):$(zw_limit -Sn)", "nproc=$(zw_limit -Su):$(zw_limit -Su)"]
[engine]
cgroup_manager = "cgroupfs"
events_logger = "file"
events_logfile_path = "$zw_podman_dir/events.log"
tmp_dir = "$zw_podman_dir/tmp"
CONF
  export CONTAINERS_STORAGE_CONF=$zw_podman_dir/storage.conf
  export CONTAINERS_CONF=$zw_podman_dir/containers.conf
  export TMPDIR=$zw_podman_dir/tmp
}

# zw_limit OPTION: 1024, or less where this process may have no more (ulimit OPTION). The
# program needs one process and a few descriptors; podman's own defaults go beyond what
# crun may set here, even below the hard limit.
zw_limit() {
  local value
  value=$(ulimit "$1")
  if [ "$value" = unlimited ] || [ "$value" -gt 1024 ]; then value=1024; fi
  echo "$value"
}

podman_private_done() {
  [ -z "${zw_podman_run:-}" ] || rm -rf --one-file-system "$zw_podman_run"
}

zw_podman() {
  podman --root "$zw_podman_dir/root" --runroot "$zw_podman_run" --storage-driver vfs \
    --cgroup-manager cgroupfs --events-backend file --tmpdir "$zw_podman_dir/tmp" "$@"
}
