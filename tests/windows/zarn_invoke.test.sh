#!/usr/bin/env bash
# zarn-invoke.exe under wine answers the eight commands as the Linux zarn-invoke does,
# against the same loopback fixtures (game servers, server-list site, a file to download).
# Run by tools/run-windows-tests, which sets up wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
lin=build-test/zarn-invoke
win=build-windows/zarn-invoke.exe
work=$(mktemp -d "${TMPDIR:-/tmp}/zarn-invoke-wine-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a fixture program; its ready line goes to the named variable.
start() {
  local var=$1; shift
  local out="$work/$var.out"
  "$@" >"$out" &
  pids+=($!)
  for _ in $(seq 100); do
    if [ -s "$out" ]; then printf -v "$var" '%s' "$(head -n1 "$out")"; return; fi
    sleep 0.05
  done
  echo "fixture did not start: $*" >&2
  exit 1
}
start games build-test/zarn-fake-gameserver --port 0 --count 2 --players 2 --map q2dm8
ports=$(echo "$games" | sed 's/^ready //; s/127\.0\.0\.1://g; s/ /,/g')
start site build-test/zarn-fake-serverlist --port 18480 --game-ports "$ports"
port1=${ports%%,*}
start silent build-test/zarn-fake-gameserver --port 0 --fault silent
silent_port=${silent#ready 127.0.0.1:}

mkdir -p "$work/lin/zarn" "$work/win/zarn"
printf 'abc' | tee "$work/lin/zarn/abc.txt" >"$work/win/zarn/abc.txt"
sha_abc=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad

passed=0 failed=0
# Runs one command in both forms, each in its own game folder, and compares the answers.
check() {
  local name=$1 args=$2
  local a b ca cb
  a=$(cd "$work/lin" && timeout 60 "$OLDPWD/$lin" "$name" "$args" 2>/dev/null) && ca=0 || ca=$?
  b=$(cd "$work/win" && timeout 60 wine "$OLDPWD/$win" "$name" "$args" 2>/dev/null) && cb=0 || cb=$?
  if [ -n "${3:-}" ]; then a=$(echo "$a" | sed -E "$3"); b=$(echo "$b" | sed -E "$3"); fi
  if [ "$a" == "$b" ] && [ "$ca" == "$cb" ] && [ "$ca" != 127 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s %s\n  linux   (%s): %s\n  windows (%s): %s\n' "$name" "$args" "$ca" "$a" "$cb" "$b"
  fi
}

check file_exists '{"path":"zarn/abc.txt"}'
check file_exists '{"path":"zarn\\abc.txt"}' 's/true|false/answered/'  # "\" separates only on Windows
check file_exists '{"path":"zarn/none.txt"}'
check verify_file_hash "{\"path\":\"zarn/abc.txt\",\"expectedHash\":\"$sha_abc\"}"
check verify_file_hash '{"path":"zarn/abc.txt","expectedHash":"00"}'
check verify_file_list "{\"files\":[{\"path\":\"zarn/abc.txt\",\"hash\":\"$sha_abc\"},[\"zarn/none.pak\",null],{\"path\":\"zarn/abc.txt\",\"hash\":\"ff\"}]}"
check check_files_existence '{"files":[{"path":"zarn/abc.txt"},["zarn/none.pak"],{"path":"zarn"}]}'
check query_server "{\"ip\":\"127.0.0.1\",\"port\":$port1}"
check query_server "{\"ip\":\"127.0.0.1\",\"port\":70000}"
# A time-out: the system's own message and code differ (EAGAIN 11, WSAETIMEDOUT 10060).
check query_server "{\"ip\":\"127.0.0.1\",\"port\":$silent_port}" 's/\(os error (11|10060)\)/(os error timeout)/; s/^"[^(]*\(/"(/'
check fetch_q2servers '{}'
check fetch_server_list '{"url":"http://127.0.0.1:18480/servers.json"}'
check fetch_server_list '{"url":"http://127.0.0.1:18480/missing.json"}'
# The file lands in each form's own folder: compare the digest, not the folder.
check download_file '{"url":"http://127.0.0.1:18480/servers.json","path":"zarn/list/servers.json"}' 's/^"Descargado en: .*, MD5: /"MD5: /'
check download_file '{"url":"http://127.0.0.1:18480/servers.json","path":"../outside.json"}'
check no_such_command '{}'

if cmp -s "$work/lin/zarn/list/servers.json" "$work/win/zarn/list/servers.json"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL the downloaded files differ"
fi
echo "zarn-invoke.exe under wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
