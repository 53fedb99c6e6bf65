#!/bin/sh
# The JACK server of the desktop program's tests: jackd's dummy backend (no sound card needed,
# paced in real time) under a server name of its own, started before the tests and stopped after.
#   jackd-fixture.sh start NAME PIDFILE | stop NAME PIDFILE
set -u
action=$1 name=$2 pidfile=$3
case "$action" in
start)
  command -v jackd >/dev/null || { echo "jackd missing (scripts/setup installs jackd2)" >&2; exit 1; }
  [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
  # Its own session, output to a file: ctest must not wait for it.
  JACK_NO_AUDIO_RESERVATION=1 setsid jackd -n "$name" -d dummy -r 48000 -p 512 >"$pidfile.log" 2>&1 </dev/null &
  echo $! >"$pidfile"
  i=0
  while [ $i -lt 100 ]; do
    JACK_DEFAULT_SERVER="$name" jack_lsp >/dev/null 2>&1 && exit 0
    sleep 0.1
    i=$((i + 1))
  done
  echo "jackd did not start:" >&2
  cat "$pidfile.log" >&2
  exit 1
  ;;
stop)
  [ -f "$pidfile" ] || exit 0
  pid=$(cat "$pidfile")
  kill "$pid" 2>/dev/null
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  kill -9 "$pid" 2>/dev/null
  rm -f "$pidfile"
  ;;
esac
