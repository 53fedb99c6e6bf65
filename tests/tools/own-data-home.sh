#!/bin/sh
# Runs one test process with a data folder of its own. Every engine reads the user's preferences
# when it starts and the plug-in's editor saves them when it goes: sharing the user's folder, one
# test would change the defaults another reads (and a test run would overwrite the user's own).
# The same folder is its runtime folder: engines meet through sockets there, and a test's engine
# must not find another test's (it would follow that one's tempo and transport).
# OCR (tesseract) spreads over every core through OpenMP, whose threads spin while they wait:
# on a busy machine one reading took five times as long as on one thread.
export OMP_THREAD_LIMIT=1
home=$(mktemp -d "${TMPDIR:-/tmp}/qv-test-data.XXXXXX") || exit 1
XDG_DATA_HOME="$home" XDG_RUNTIME_DIR="$home" "$@"
status=$?
rm -rf "$home"
exit $status
