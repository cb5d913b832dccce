#!/bin/bash
# A newcomer's first minutes on a fresh Debian 12 machine: builds a minimal root (minbase with
# python3, ca-certificates and git, nothing else), puts a clean export of this checkout's HEAD
# in it and runs the README's commands there, as root, with nothing installed by hand.
#
#   harness/fresh_machine.sh [COMMAND...]    COMMAND: run (the default) or test
#
# Each command must exit with status 0 and print no traceback; run must show every row ok.
# The time of each phase is printed, and each line of the suite's own output with the
# seconds since the command started. The base root is kept between runs as a tarball under
# /var/cache/machine-suite, keyed by what it was made from; everything else this script makes
# is removed when it ends, whatever happens.
set -euo pipefail

SUITE=$(cd "$(dirname "$0")/.." && pwd)
CACHE=/var/cache/machine-suite
MIRROR=http://deb.debian.org/debian
INCLUDE=python3,ca-certificates,git
commands=("$@")
[ ${#commands[@]} -gt 0 ] || commands=(run)
for command in "${commands[@]}"; do
  case "$command" in
    run | test) ;;
    *) echo "fresh_machine: unknown command '$command' (run, test)" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "fresh_machine: run as root (it builds a root and chroots into it)" >&2; exit 2; }

phase_start=$SECONDS
phase() { # phase NAME: prints the time the previous phase took and starts the next
  local now=$SECONDS
  [ -z "${phase_name:-}" ] || printf 'fresh_machine: %-28s %4d s\n' "$phase_name" $((now - phase_start))
  phase_name=$1
  phase_start=$now
}

# A run killed outright (SIGKILL, a lost machine) cannot clean up after itself: its root, over
# a gigabyte, is removed by the next run once the process that made it is gone.
for stale in /var/tmp/fresh-machine.*; do
  [ -d "$stale" ] || continue
  owner=$(cat "$stale/pid" 2>/dev/null || true)
  [ -n "$owner" ] && kill -0 "$owner" 2>/dev/null && continue
  rm -rf --one-file-system "$stale"
done
work=$(mktemp -d /var/tmp/fresh-machine.XXXXXX)
echo $$ > "$work/pid"
cleanup() {
  # The mounts live in the run's own mount namespace and end with it; --one-file-system keeps
  # the removal inside the root even if one did not.
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

phase "tools"
for tool in mmdebstrap unshare; do
  command -v "$tool" >/dev/null || {
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q mmdebstrap >/dev/null
    break
  }
done

phase "base root"
key=$(printf 'bookworm minbase %s %s\n' "$INCLUDE" "$MIRROR" | sha256sum | cut -c1-16)
base=$CACHE/fresh-root-$key.tar
if [ ! -f "$base" ]; then
  mkdir -p "$CACHE"
  mmdebstrap --quiet --variant=minbase --include="$INCLUDE" bookworm "$work/base.tar" "$MIRROR"
  mv "$work/base.tar" "$base"
else
  echo "fresh_machine: base root from $base"
fi

phase "root and checkout"
root=$work/root
mkdir -p "$root"
tar -x -C "$root" -f "$base"
# A chroot runs no services: packages that would start one (openssh-server) leave it stopped.
printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mkdir "$root/suite"
git -C "$SUITE" archive --format=tar HEAD | tar -x -C "$root/suite"

status=0
for command in "${commands[@]}"; do
  phase "./suite $command"
  log=$work/$command.log
  set +e
  unshare --mount --propagation private /bin/sh -c '
    root=$1; shift
    mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" &&
      mount -t sysfs sysfs "$root/sys" || exit 125
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 /bin/sh -c "cd /suite && exec ./suite \"\$@\"" suite "$@"' \
    fresh "$root" "$command" 2>&1 | tee "$log" |
    { start=$SECONDS; while IFS= read -r line; do printf '%4d s  %s\n' $((SECONDS - start)) "$line"; done; }
  result=${PIPESTATUS[0]}
  set -e
  problems=()
  [ "$result" -eq 0 ] || problems+=("exit status $result")
  ! grep -q Traceback "$log" || problems+=("a traceback")
  if [ "$command" = run ]; then
    # The table runs from its rule to the first blank line; notes follow it.
    table=$(sed -n '/^-\{20,\}$/,/^$/p' "$log" | tail -n +2 | grep . || true)
    rows=$(printf '%s\n' "$table" | grep -c . || true)
    wrong=$(printf '%s\n' "$table" | grep -c -v '  ok' || true)
    [ "$rows" -gt 0 ] || problems+=("no table")
    [ "$wrong" -eq 0 ] || problems+=("$wrong rows not ok")
  fi
  if [ ${#problems[@]} -gt 0 ]; then
    echo "fresh_machine: ./suite $command on a fresh machine failed: ${problems[*]}" >&2
    status=1
    break
  fi
done
phase ""
exit $status
