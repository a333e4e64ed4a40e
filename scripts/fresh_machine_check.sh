#!/usr/bin/env bash
# Checks the README's two commands on a fresh Debian 12 machine: builds a minimal bookworm root with
# debootstrap (only git, make, sudo and ca-certificates, what a person has before reading the README),
# clones this checkout's commit into it, runs `make test` and then `make run` there, and prints PASS or
# FAIL for each with the time of every phase. Run it by hand, as root, after changing the package
# lists, the Makefile, the npm packages or anything the build takes from the machine; it takes about
# twenty minutes on two cores and needs about 8 GB free.
#
#   sudo scripts/fresh_machine_check.sh [DIR]    # DIR (default /var/tmp/kovra-fresh) is replaced
#
# The root uses the Debian mirror this machine's apt is configured with, and this machine's CA
# certificates and npm settings, so it reaches the same package registries. Everything mounted into
# the root is unmounted on any exit; the root itself is kept for a look afterwards.
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-/var/tmp/kovra-fresh}
root=$dir/root
suite=bookworm
run_wait=300  # seconds `make run` may take to answer on the page and /api/metrics

say() { printf '%s fresh-check: %s\n' "$(date -u +%H:%M:%S)" "$*"; }
die() { say "$*"; exit 2; }

[ "$(id -u)" -eq 0 ] || die "run as root: debootstrap, chroot and mount need it"
for tool in debootstrap chroot mount umount unshare ip curl git; do
  command -v "$tool" >/dev/null || die "$tool is missing on this machine (apt-get install debootstrap iproute2 curl git)"
done

# Every directory mounted below the root, deepest first.
mounted_below() {
  awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts | sort -r
}

# Processes whose root directory is the fresh root: leftovers of the runs inside it.
processes_inside() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && echo "${p#/proc/}"
  done
}

cleanup() {
  local pids m
  pids=$(processes_inside)
  if [ -n "$pids" ]; then
    kill -TERM $pids 2>/dev/null
    sleep 2
    pids=$(processes_inside)
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
    sleep 1
  fi
  for m in $(mounted_below); do
    umount "$m" 2>/dev/null || umount -l "$m" || say "could not unmount $m"
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

[ -n "$(mounted_below)" ] && die "something is still mounted below $root; unmount it first"
if [ -d "$root" ]; then
  say "removing the previous root $root"
  rm -rf --one-file-system "$root" || die "could not remove $root"
fi
mkdir -p "$dir" || die "cannot create $dir"

# The Debian repositories apt uses here, as "URI SUITE COMPONENT" lines of this release.
repos=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' 2>/dev/null |
  awk -v s="$suite" '$2 == s || index($2, s "-") == 1' | sort -u)
mirror=$(awk -v s="$suite" '$2 == s { print $1; exit }' <<<"$repos")
[ -n "$mirror" ] || die "no $suite repository in this machine's apt sources"

declare -A took result
phases=(root packages npm release_build asan_build release_tests asan_tests run)
stamp() { date +%s; }

say "debootstrap $suite from $mirror into $root"
t0=$(stamp)
if ! debootstrap --variant=minbase --include=git,make,sudo,ca-certificates "$suite" "$root" "$mirror" \
    >"$dir/debootstrap.log" 2>&1; then
  tail -20 "$dir/debootstrap.log"
  die "debootstrap failed (log: $dir/debootstrap.log)"
fi
took[root]=$(( $(stamp) - t0 ))

# Same repositories as this machine (security updates included), same DNS, same certificates and npm
# registry settings.
awk '{ print "deb " $1 " " $2 " " $3 }' <<<"$repos" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# debootstrap writes no /etc/hosts; an installed Debian has these lines, and "localhost" must resolve.
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
if [ -d /usr/local/share/ca-certificates ]; then
  cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
chroot "$root" update-ca-certificates >/dev/null 2>&1 || say "update-ca-certificates failed in the root"
cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
npm_global=$(command -v npm >/dev/null && npm config get globalconfig 2>/dev/null)
for f in "$npm_global" /etc/npmrc; do
  if [ -n "$f" ] && [ -f "$f" ]; then
    cp "$f" "$root/etc/npmrc"
    break
  fi
done
user_home=$(getent passwd "${SUDO_USER:-root}" | cut -d: -f6)
[ -f "$user_home/.npmrc" ] && install -m 600 "$user_home/.npmrc" "$root/root/.npmrc"

# An installed system's / is a mount point and a bare directory is not: the tests that make their
# mounts private in a namespace of their own need one, so the root is bound onto itself.
mount --bind "$root" "$root" && mount --make-private "$root" || die "bind mount of the root onto itself failed"
# What chromium, the tests and the sanitizers need from the kernel side.
for m in proc sys dev dev/pts dev/shm; do mkdir -p "$root/$m"; done
mount -t proc proc "$root/proc" || die "mount proc failed"
for m in sys dev dev/pts dev/shm; do
  # Private, so nothing mounted inside the root reaches this machine's own tree.
  mount --bind "/$m" "$root/$m" && mount --make-private "$root/$m" || die "bind mount of /$m failed"
done

commit=$(git -C "$here" rev-parse HEAD)
[ -n "$(git -C "$here" status --porcelain --untracked-files=no)" ] &&
  say "note: uncommitted changes in $here are not part of the check"
git clone --quiet --no-hardlinks "$here" "$root/root/kovra" && git -C "$root/root/kovra" checkout --quiet --detach "$commit" ||
  die "cloning $here failed"
say "checking commit $commit"

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 NPM_CONFIG_GLOBALCONFIG=/etc/npmrc \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c "cd /root/kovra && $1"
}

# make test, with each phase timed from the command lines make echoes when it starts one.
say "make test (log: $dir/make-test.log)"
: >"$dir/make-test.log"  # this run's lines only
phase=packages
start=$(stamp)
t0=$start
set_phase() {
  local now
  now=$(stamp)
  took[$phase]=$((now - t0))
  phase=$1
  t0=$now
  say "phase $phase"
}
while IFS= read -r line; do
  printf '%s\n' "$line" >>"$dir/make-test.log"
  case "$line" in
    "cd test/browser && npm ci"*) set_phase npm ;;
    "make build build-asan"*) set_phase release_build ;;
    "cmake -S . -B build-asan"*|"cmake --build build-asan"*) [ "$phase" = release_build ] && set_phase asan_build ;;
    "cd build && ctest"*) set_phase release_tests ;;
    "cd build-asan && "*ctest*) set_phase asan_tests ;;
    *"tests passed, "*|*"tests failed out of"*|"The following tests FAILED"*|"Errors while running CTest"*) say "$line" ;;
  esac
done < <(in_root "make test 2>&1; echo \"make test exit \$?\"")
took[$phase]=$(( $(stamp) - t0 ))
test_rc=$(tail -1 "$dir/make-test.log" | sed -n 's/^make test exit \([0-9]*\)$/\1/p')
if [ "$test_rc" = 0 ]; then result[test]=PASS; else result[test]="FAIL (exit ${test_rc:-unknown})"; fi
say "make test: ${result[test]} in $(( $(stamp) - start )) s"

# make run in a network namespace of its own, so port 7878 is free whatever this machine runs; the page
# and /api/metrics are asked for from inside it, then the agent is stopped.
say "make run (log: $dir/make-run.log)"
t0=$(stamp)
root=$root run_wait=$run_wait unshare --net bash -c '
  ip link set lo up || exit 3
  setsid chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c "cd /root/kovra && exec make run" &
  agent=$!
  rc=1
  for _ in $(seq "$run_wait"); do
    if curl -fsS -m 5 -o /tmp/kovra-fresh-page.$$ http://127.0.0.1:7878/ &&
       grep -qi "<html" /tmp/kovra-fresh-page.$$ &&
       curl -fsS -m 5 http://127.0.0.1:7878/api/metrics | grep -q "^{"; then
      echo "page and /api/metrics answered"
      rc=0
      break
    fi
    kill -0 "$agent" 2>/dev/null || { echo "make run ended before answering"; break; }
    sleep 1
  done
  rm -f /tmp/kovra-fresh-page.$$
  kill -TERM -- "-$agent" 2>/dev/null
  for _ in $(seq 20); do kill -0 "$agent" 2>/dev/null || break; sleep 0.5; done
  kill -KILL -- "-$agent" 2>/dev/null
  wait "$agent" 2>/dev/null
  exit $rc
' >"$dir/make-run.log" 2>&1
run_rc=$?
took[run]=$(( $(stamp) - t0 ))
if [ "$run_rc" = 0 ]; then result[run]=PASS; else result[run]="FAIL (see $dir/make-run.log)"; tail -20 "$dir/make-run.log"; fi
say "make run: ${result[run]}"

echo
echo "fresh $suite root, commit $commit, $(nproc) cores"
for p in "${phases[@]}"; do
  printf '  %-14s %6s s\n' "$p" "${took[$p]:-not seen}"
done
echo "make test: ${result[test]}"
echo "make run:  ${result[run]}"
[ "${result[test]}" = PASS ] && [ "${result[run]}" = PASS ]
