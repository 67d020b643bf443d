#!/usr/bin/env bash
# demo_launcher_test.sh <launcher> <stand-in> <certificate folder>
# The demo's launcher: with its ports free it starts the stand-in (plain and TLS, the
# certificate it was given), runs the program against it and stops the stand-in when the
# program ends; with a port taken it refuses and names the process that holds it. On two
# free ports of its own, so a demo running on the machine does not get in its way.
set -uo pipefail
launcher=$1 standin=$2 tls=$3
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
unused() { ! answers "$1" && [ -z "$(ss -Htan "( sport = :$1 )" 2>/dev/null)" ]; }
for _ in $(seq 100); do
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
  for pid in $(ss -Htlnp "( sport = :$port )" 2>/dev/null | sed -n 's/.*pid=\([0-9]*\).*/\1/p'); do
    [ "$(readlink -f "/proc/$pid/exe")" = "$(readlink -f "$standin")" ] && kill "$pid"
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Free ports: what the demo program sees, and nothing left behind.
cat >"$scratch/program" <<PROBE
#!/bin/bash
curl -sS -o /dev/null -w "plain %{http_code}\n" http://127.0.0.1:$port/notice.htm
curl -sS -o /dev/null -w "tls %{http_code}\n" --cacert "$tls/cert.pem" https://127.0.0.1:$tls_port/
PROBE
chmod +x "$scratch/program"
# Into a file: a stand-in left running would keep a captured output open for ever.
"$launcher" "$scratch/program" "$standin" "$tls" "$port" "$tls_port" >"$scratch/output" 2>&1 || fail "launcher: $(cat "$scratch/output")"
output=$(cat "$scratch/output")
grep -qx "plain 200" <<<"$output" || fail "the stand-in's plain port did not answer: $output"
grep -qx "tls 200" <<<"$output" || fail "the stand-in's sign-in page over TLS did not answer: $output"
for _ in $(seq 50); do answers "$port" || break; sleep 0.1; done
answers "$port" && fail "the stand-in still runs after the program ended"

# A port taken by another program: refused, and that program named.
"$standin" --port "$tls_port" >/dev/null 2>&1 &
holder=$!
for _ in $(seq 50); do answers "$tls_port" && break; sleep 0.1; done
"$launcher" "$scratch/program" "$standin" "$tls" "$port" "$tls_port" >"$scratch/output" 2>&1 && fail "started with port $tls_port taken: $(cat "$scratch/output")"
output=$(cat "$scratch/output")
grep -q "port $tls_port on 127.0.0.1 is taken" <<<"$output" || fail "no word of the taken port: $output"
grep -q "marketplace, process $holder" <<<"$output" || fail "the holder is not named: $output"
grep -q "^plain" <<<"$output" && fail "the program ran although the stand-in could not start: $output"
echo "ok"
