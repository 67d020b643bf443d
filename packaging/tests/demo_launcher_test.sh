#!/usr/bin/env bash
# demo_launcher_test.sh <launcher> <stand-in> <certificate folder>
# The demo's launcher: with its ports free it starts the stand-in (plain and TLS, the
# certificate it was given), says where the sample buyer file is, runs the program against
# it, and the stand-in ends with the program, whether the program ends by itself, the
# launcher is sent SIGTERM (the program ends too) or the launcher is killed. With a port
# held (by a listener, or by a socket bound but not listening) it refuses, names the holder
# and never runs the program; a connection in TIME-WAIT on the port is neither an obstacle
# nor a holder. On two free ports of its own, so a demo running on the machine does not get
# in its way.
set -uo pipefail
launcher=$1 standin=$2 tls=$3
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
unused() { ! answers "$1" && [ -z "$(ss -Htan "( sport = :$1 )" 2>/dev/null)" ]; }
for _ in $(seq 50); do
  port=$((20000 + RANDOM % 12000))
  tls_port=$((port + 1))
  unused "$port" && unused "$tls_port" && break
done
scratch=$(mktemp -d)
holder=
cleanup() {
  if [ -n "$holder" ]; then
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
  fi
  # A stand-in the launcher failed to stop would hold the port for every later run.
  for pid in $(ss -Htlnp "( sport = :$port or sport = :$tls_port )" 2>/dev/null | sed -n 's/.*pid=\([0-9]*\).*/\1/p'); do
    [ "$(readlink -f "/proc/$pid/exe")" = "$(readlink -f "$standin")" ] && kill "$pid"
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
gone() {  # <port>: nothing answers there within a minute (a hang guard)
  for _ in $(seq 600); do answers "$1" || return 0; sleep 0.1; done
  return 1
}
ended() {  # <child>: it has ended (a zombie not yet waited for) within a minute (a hang guard)
  for _ in $(seq 600); do
    [ -e "/proc/$1" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" || return 0
    sleep 0.1
  done
  return 1
}
# Into a file: a stand-in left running would keep a captured output open for ever.
launch() { "$launcher" "$1" "$standin" "$tls" "$port" "$tls_port" >"$scratch/output" 2>&1; }

# What the demo program sees, and a program that stays until it is ended.
cat >"$scratch/program" <<PROBE
#!/bin/bash
curl -sS -o /dev/null -w "plain %{http_code}\n" http://127.0.0.1:$port/notice.htm
curl -sS -o /dev/null -w "tls %{http_code}\n" --cacert "$tls/cert.pem" https://127.0.0.1:$tls_port/
PROBE
cat >"$scratch/staying" <<STAYING
#!/bin/bash
echo \$\$ >"$scratch/staying.pid"
exec sleep 300
STAYING
chmod +x "$scratch/program" "$scratch/staying"

# A connection in TIME-WAIT on the TLS port: the stand-in there closes it first.
"$standin" --port "$tls_port" >/dev/null 2>&1 &
holder=$!
for _ in $(seq 600); do answers "$tls_port" && break; sleep 0.1; done
exec 4<>"/dev/tcp/127.0.0.1/$tls_port"
printf 'GET /notice.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&4
cat <&4 >/dev/null  # to the end: the stand-in closes first
exec 4>&-
kill "$holder" && wait "$holder"
holder=
gone "$tls_port" || fail "the first stand-in did not end"
[ -n "$(ss -Htan state time-wait "( sport = :$tls_port )")" ] || fail "no connection in TIME-WAIT on $tls_port"

# The TLS port held by a listener: refused, the holder named, the TIME-WAIT connection not.
"$standin" --port "$tls_port" >/dev/null 2>&1 &
holder=$!
for _ in $(seq 600); do answers "$tls_port" && break; sleep 0.1; done
launch "$scratch/program" && fail "started with port $tls_port taken: $(cat "$scratch/output")"
output=$(cat "$scratch/output")
grep -q "port $tls_port on 127.0.0.1 is taken" <<<"$output" || fail "no word of the taken port: $output"
grep -q "(listening): marketplace, process $holder$" <<<"$output" || fail "the holder is not named: $output"
grep -qi "closing\|another user" <<<"$output" && fail "a TIME-WAIT connection named as a holder: $output"
grep -q "^plain" <<<"$output" && fail "the program ran although the stand-in could not start: $output"
gone "$port" || fail "the stand-in's plain port still answers after it could not start"
kill "$holder" && wait "$holder"

# The plain port held by a socket bound but not listening, which no connection answers
# and no table of connections lists: the same.
perl -MSocket -MIO::Handle -e 'socket(my $s, PF_INET, SOCK_STREAM, 0) or die;
  bind($s, pack_sockaddr_in($ARGV[0], inet_aton("127.0.0.1"))) or die "bind: $!";
  print "bound\n"; STDOUT->flush; sleep 300' "$port" >"$scratch/bound" &
holder=$!
for _ in $(seq 600); do [ -s "$scratch/bound" ] && break; sleep 0.1; done
[ -s "$scratch/bound" ] || fail "the port could not be bound for the test"
launch "$scratch/program" && fail "started with port $port bound: $(cat "$scratch/output")"
output=$(cat "$scratch/output")
grep -q "port $port on 127.0.0.1 is taken" <<<"$output" || fail "no word of the bound port: $output"
grep -q "perl, process $holder$" <<<"$output" || fail "the bound socket's holder is not named: $output"
grep -q "^plain" <<<"$output" && fail "the program ran without the stand-in: $output"
kill "$holder" && wait "$holder"
holder=

# Free ports (the TIME-WAIT connection aside): the program reaches both, and the stand-in
# ends with it.
launch "$scratch/program" || fail "launcher: $(cat "$scratch/output")"
output=$(cat "$scratch/output")
grep -qx "plain 200" <<<"$output" || fail "the stand-in's plain port did not answer: $output"
grep -qx "tls 200" <<<"$output" || fail "the stand-in's sign-in page over TLS did not answer: $output"
gone "$port" || fail "the stand-in still runs after the program ended"
# It tells where the sample buyer file and order export are, and the files are there.
sample=$(sed -n 's/.* import \(.*buyers-gbk\.txt\) with .*/\1/p' <<<"$output")
[ -n "$sample" ] && [ -f "$sample" ] || fail "no word of a sample buyer file that exists: $output"
orders=$(sed -n 's/.* with: \(.*orders-gbk\.csv\)$/\1/p' <<<"$output")
[ -n "$orders" ] && [ -f "$orders" ] || fail "no word of a sample order export that exists: $output"

# SIGTERM to the launcher ends the program and the stand-in; SIGKILL the stand-in too.
for signal in TERM KILL; do
  rm -f "$scratch/staying.pid"
  "$launcher" "$scratch/staying" "$standin" "$tls" "$port" "$tls_port" >"$scratch/output" 2>&1 &
  started=$!
  for _ in $(seq 600); do [ -s "$scratch/staying.pid" ] && break; sleep 0.1; done
  [ -s "$scratch/staying.pid" ] || fail "the program did not start: $(cat "$scratch/output")"
  answers "$port" || fail "the program runs without the stand-in"
  staying=$(cat "$scratch/staying.pid")
  kill -"$signal" "$started"
  ended "$started" || fail "SIG$signal to the launcher did not end it"
  wait "$started" 2>/dev/null
  [ -d "/proc/$staying" ] && grep -q sleep "/proc/$staying/cmdline" 2>/dev/null &&
    fail "SIG$signal to the launcher left the program running"
  gone "$port" || fail "SIG$signal to the launcher left the stand-in running"
done
echo "ok"
