#!/bin/bash
# Decoys of another run's workers, started as korvane starts its own
# (argument 0 tessick or mirrel, then its port, 40000 and its id), but not by
# the test: the tests that find korvane's workers and kill them, or wait for
# them to be gone, run beside them, pass, and leave every decoy alive.
# Usage: decoy_test.sh KORVANE_TEST (the korvane suite's binary).
source "$(dirname "$0")/lib.sh"
suite=$1
killing_tests=korvane_test.a_killed_worker_fails_only_its_own_file
killing_tests+=:korvane_test.a_stop_signal_stops_every_worker
killing_tests+=:korvane_test.a_coordinator_killed_outright_takes_its_workers_along
killing_tests+=:korvane_test.a_run_stopped_or_a_worker_killed_mid_way_loses_only_what_it_must

# sleep adds up its arguments, so the decoy's command line is a worker's and
# it lives for a day; the ids are those the killing tests look for.
decoys=()
for id in 0 1 18; do
  for worker in tessick:50000 mirrel:60000; do
    (exec -a "${worker%%:*}" sleep $((${worker#*:} + id)) 40000 "$id") &
    decoys+=($!)
  done
done
trap 'kill "${decoys[@]}" 2>/dev/null || true; rm -rf -- "$test_dir"' EXIT

# alive PID: the process runs and is no zombie.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != Z ]]
}
# Each decoy has its worker's command line before the tests look; the bound
# only ends a hang (scaled as the suites' are).
bound=$((SECONDS + 60 * ${KORVANE_TEST_TIME_SCALE:-1}))
for pid in "${decoys[@]}"; do
  until [[ $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) == *" 40000 "* ]]; do
    alive "$pid" || fail "decoy $pid did not start"
    ((SECONDS < bound)) || fail "timeout: decoy $pid never showed its worker's command line"
    sleep 0.01
  done
done

run_status status "$suite" --gtest_filter="$killing_tests"
((status == 0)) || fail "the killing tests failed beside the decoys: $(tail -c 3000 "$test_dir/stdout")"
grep -q "\[  PASSED  \] 4 tests" "$test_dir/stdout" || fail "not all four killing tests ran: $(tail -c 2000 "$test_dir/stdout")"
for pid in "${decoys[@]}"; do
  alive "$pid" || fail "decoy $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)(pid $pid) was killed by the tests"
done
echo "decoys of another run's workers: all left alone"
