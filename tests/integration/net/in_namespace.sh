#!/bin/sh
# Runs a command in network and mount namespaces of its own: only a loopback
# that is up, a name server on it that never answers (a UDP socket nobody
# reads), and an /etc/hosts where v6only.test names ::1 alone and both.test
# ::1 and 127.0.0.1. With --ipv4-first, the resolver's order puts IPv4
# addresses first (gai.conf); by default IPv6 ones. Exit code 77 (skipped)
# where namespaces cannot be made.
#   in_namespace.sh [--ipv4-first] COMMAND [ARGS...]
v4first=
if [ "$1" = --ipv4-first ]; then
  v4first=1
  shift
fi
if ! unshare -rmn true 2>/dev/null; then
  echo "in_namespace.sh: no namespaces here" >&2
  exit 77
fi
ZL_IPV4_FIRST=$v4first exec unshare -rmn sh -c '
  set -e
  mount --make-rprivate /
  ip link set lo up
  dir=$(mktemp -d)
  printf "nameserver 127.0.0.1\n" > "$dir/resolv.conf"
  printf "127.0.0.1 localhost\n::1 v6only.test\n::1 both.test\n127.0.0.1 both.test\n" > "$dir/hosts"
  if [ -n "$ZL_IPV4_FIRST" ]; then
    printf "precedence ::1/128 50\nprecedence ::/0 40\nprecedence 2002::/16 30\nprecedence ::/96 20\nprecedence ::ffff:0:0/96 100\n" > "$dir/gai.conf"
    mount --bind "$dir/gai.conf" /etc/gai.conf
  fi
  [ -e /etc/resolv.conf ] || touch /etc/resolv.conf
  mount --bind "$dir/resolv.conf" /etc/resolv.conf
  mount --bind "$dir/hosts" /etc/hosts
  python3 -c "
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((\"127.0.0.1\", 53))
t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
t.bind((\"127.0.0.1\", 53))
t.listen(16)
open(\"$dir/ready\", \"w\").close()
time.sleep(3600)
" &
  while [ ! -e "$dir/ready" ]; do sleep 0.05; done
  status=0
  ZL_IN_NAMESPACE=1 "$@" || status=$?
  kill $! 2>/dev/null || true
  exit $status
' in_namespace "$@"
