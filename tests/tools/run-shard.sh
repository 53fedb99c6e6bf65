#!/bin/sh
# Runs one share of a test program's tests in one process (the sanitizer builds, QV_TEST_SHARDS):
# of the tests the program lists under FILTER, less those whose whole name matches the extended
# regular expression in QV_TEST_SKIP (scripts/run-tests sets it from a stage's skip list), every
# COUNT-th one from the INDEX-th (0-based). A process per test costs the sanitizers' start and
# the leak check each time, most of such a stage's time.
#   run-shard.sh PROGRAM INDEX COUNT [FILTER]
set -u
program=$1 index=$2 count=$3 filter=${4:-*}
listing=$("$program" --gtest_list_tests --gtest_filter="$filter") || {
  printf '%s\n' "$listing"
  echo "run-shard: $program could not list its tests" >&2
  exit 1
}
# "Suite." then "  Name" lines, either maybe followed by "  # GetParam() = ...".
names=$(printf '%s\n' "$listing" | awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }')
if [ -n "${QV_TEST_SKIP:-}" ]; then
  names=$(printf '%s\n' "$names" | grep -Evx -e "$QV_TEST_SKIP")
fi
share=$(printf '%s\n' "$names" | awk -v i="$index" -v n="$count" 'NF && (++k - 1) % n == i' | paste -sd: -)
if [ -z "$share" ]; then
  echo "run-shard: share $index of $count has no tests"
  exit 0
fi
exec "$program" --gtest_filter="$share" --gtest_brief=1
