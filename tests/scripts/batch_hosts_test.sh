#!/bin/bash
# korvane-batch --hosts on hosts that are network namespaces of this machine:
# each has only its own loopback, so a korvane there has its own port 40000,
# and GNU parallel reaches it through a stand-in for ssh (netns_ssh). Two
# hosts run two batches at the same time with outputs identical to
# lintvale's; a batch on a host without korvane is failed in the job log, and
# --resume-failed runs it again, but not with other pairs. A host never
# reached and a host lost mid-batch are told apart, the lost batch's
# temporary outputs removed when it is resumed; the job's reports hold its
# own fields though no batch left one. The user's
# parallel settings do not reach the script's parallel; stop signals stop
# the batches on the hosts; reports and -q reach every batch. Needs root (ip
# netns add); skipped otherwise.
# Usage: batch_hosts_test.sh BIN_DIR HOLD_OUTPUTS_PRELOAD (the build tree's
# bin directory, and the LD_PRELOAD list that holds korvane's outputs: the
# library, after the ASan runtime in a sanitized tree).
source "$(dirname "$0")/lib.sh"
readonly skipped=77
bin=$1
hold_lib=$2
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here

command -v parallel >/dev/null || fail "GNU parallel is missing (scripts/install-deps installs it)"
# The hosts' names live in a /run/netns of the test's own, in a mount
# namespace of its own: no name of another run's test can meet them, and
# they go with the test however it ends.
if [[ -z ${KVB_OWN_NETNS:-} ]]; then
  if ! unshare --mount --propagation private true 2>"$test_dir/netns_error"; then
    echo "SKIP: mount namespaces not allowed here (needs root): $(cat "$test_dir/netns_error")"
    exit "$skipped"
  fi
  rm -rf -- "$test_dir"
  KVB_OWN_NETNS=1 exec unshare --mount --propagation private "$BASH" "$0" "$@"
fi
mkdir -p /run/netns
mount -t tmpfs -o mode=0755 kvb-netns /run/netns || fail "cannot mount a /run/netns of the test's own"
h1=kvb-h1
h2=kvb-h2
bare=kvb-bare
if ! ip netns add "$h1" 2>"$test_dir/netns_error"; then
  echo "SKIP: network namespaces not allowed here (needs root): $(cat "$test_dir/netns_error")"
  exit "$skipped"
fi
trap 'for n in "$h1" "$h2" "$bare"; do ip netns delete "$n" 2>/dev/null || true; done; rm -rf -- "$test_dir"' EXIT
ip netns add "$h2"
ip netns add "$bare"
for n in "$h1" "$h2" "$bare"; do ip -n "$n" link set lo up; done

# The programs as installed, in one directory with a blank in its path,
# which the stand-in hides on the host without korvane.
export KV_BIN="$test_dir/bin dir"
mkdir -p "$KV_BIN"
cp -R "$bin/korvane-batch" "$bin/korvane_batch" "$bin/korvane" "$bin/tessick" "$bin/mirrel" "$KV_BIN/"
# parallel keeps its state under HOME; the test's own.
export HOME=$test_dir/home
mkdir -p "$HOME"
ssh_standin=$here/netns_ssh

# run_batches DIR HOSTS ARGS...: korvane-batch on HOSTS in DIR, its status in
# $status and its job log in DIR/korvane-batch.joblog. It runs without SHELL
# in its environment, as under a stripped one (cron, CI): there parallel once
# ran no job at all and logged every batch as done.
run_batches() {
  local dir=$1 hosts=$2
  shift 2
  cd "$dir"
  run_status status env -u SHELL "$KV_BIN/korvane-batch" --hosts "$hosts" --ssh "$ssh_standin" "$@"
}

# joblog_field LOG SEQ COLUMN: a column (1 Seq, 2 Host, 3 Starttime,
# 4 JobRuntime, 7 Exitval) of the last line for job SEQ.
joblog_field() {
  awk -F'\t' -v seq="$2" -v column="$3" '$1 == seq {value = $column} END {print value}' "$1"
}

names=("in one" "it's" 'say "two"' $'line\nbreak' "five")
outputs=("out one" "out's" 'out "3"' $'out\n4' "out5")
pairs=()
work="$test_dir/work dir"
mkdir -p "$work"
for i in "${!names[@]}"; do
  "$bin/make_sample_audio" "$work/${names[i]}" 20 $((i + 1))
  pairs+=("${names[i]}" "${outputs[i]}")
done

# Five pairs, two a batch, on two hosts: all done, the first two batches
# at the same time on different hosts.
run_batches "$work" "$h1,$h2" -n 2 "${pairs[@]}"
((status == 0)) || fail "two hosts: status $status: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stdout" "korvane-batch: all 3 batches done"
expect_in "$test_dir/stdout" "korvane-batch: 3 of 3 batches ended"
same_as_lintvale "$bin/lintvale" "$work" "${pairs[@]}"
log=$work/korvane-batch.joblog
for seq in 1 2 3; do
  [[ $(joblog_field "$log" "$seq" 7) == 0 ]] || fail "batch $seq not done in the job log: $(cat "$log")"
done
[[ $(joblog_field "$log" 1 2) != "$(joblog_field "$log" 2 2)" ]] || fail "batches 1 and 2 on one host: $(cat "$log")"
awk -F'\t' '$1 == 1 || $1 == 2 {start[$1] = $3; end[$1] = $3 + $4}
  END {exit !(start[1] < end[2] && start[2] < end[1])}' "$log" ||
  fail "batches 1 and 2 did not run at the same time: $(cat "$log")"

# Four pairs on a host with korvane and one without: the batch there fails
# (the remote shell finds no korvane: 127) and is named; --resume-failed on
# the good host runs just that one again.
again=$test_dir/again
mkdir -p "$again"
cp "$work/${names[0]}" "$work/${names[1]}" "$work/${names[2]}" "$work/${names[4]}" "$again/"
four=("${pairs[@]:0:6}" "${pairs[@]:8:2}")
run_batches "$again" "$h1,$bare" -n 2 "${four[@]}"
((status == 1)) || fail "a host without korvane: status $status, not 1: $(cat "$test_dir/stderr")"
log=$again/korvane-batch.joblog
failed_seq=$(awk -F'\t' -v bare="$bare" '$2 == bare {print $1}' "$log")
[[ $failed_seq == [12] ]] || fail "no single batch ran on the host without korvane: $(cat "$log")"
[[ $(joblog_field "$log" "$failed_seq" 7) == 127 ]] || fail "batch $failed_seq not failed with 127: $(cat "$log")"
[[ $(joblog_field "$log" $((3 - failed_seq)) 7) == 0 ]] || fail "the other batch failed: $(cat "$log")"
expect_in "$test_dir/stderr" "batch $failed_seq of 2 (pairs $((2 * failed_seq - 1))-$((2 * failed_seq))) failed on $bare: korvane ended with status 127"
expect_in "$test_dir/stderr" "korvane-batch: 1 of 2 batches failed"

run_batches "$again" "$h1" -n 2 --resume-failed "${four[@]}"
((status == 0)) || fail "--resume-failed: status $status: $(cat "$test_dir/stderr")"
[[ $(joblog_field "$log" "$failed_seq" 2) == "$h1" && $(joblog_field "$log" "$failed_seq" 7) == 0 ]] ||
  fail "batch $failed_seq not run again on $h1: $(cat "$log")"
(($(awk -F'\t' '$1 ~ /^[0-9]+$/' "$log" | wc -l) == 3)) || fail "--resume-failed ran more than the failed batch: $(cat "$log")"
same_as_lintvale "$bin/lintvale" "$again" "${four[@]}"

# --resume-failed with other pairs or another batch size than the job log
# was made with is refused, one line, before anything runs.
changed=("${four[@]}")
changed[7]=other.out
for entry in "2 changed" "1 four"; do
  read -r size which <<<"$entry"
  declare -n given=$which
  run_batches "$again" "$h1" -n "$size" --resume-failed "${given[@]}"
  ((status == 2)) || fail "resume with -n $size and the $which pairs: status $status, not 2"
  expect_in "$test_dir/stderr" "korvane-batch: cannot resume: the pairs or the batch size differ from those job log korvane-batch.joblog was made with"
  (($(wc -l <"$test_dir/stderr") == 1)) || fail "resume refused in more than one line: $(cat "$test_dir/stderr")"
  unset -n given
  [[ ! -e $again/other.out ]] || fail "resume with changed pairs ran a batch"
done

# The user's parallel settings (PARALLEL, ~/.parallel/config) asking for
# four jobs at once do not put four korvanes on this host: one batch at a
# time, all done.
settings=$test_dir/settings
mkdir -p "$settings" "$HOME/.parallel"
printf -- '-j4\n' >"$HOME/.parallel/config"
cp "$work/${names[0]}" "$work/${names[1]}" "$work/${names[2]}" "$work/${names[4]}" "$settings/"
cd "$settings"
run_status status env PARALLEL=-j4 "$KV_BIN/korvane-batch" --hosts : -n 1 "${four[@]}"
((status == 0)) || fail "PARALLEL=-j4 --hosts : -n 1: status $status: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stdout" "korvane-batch: all 4 batches done"
same_as_lintvale "$bin/lintvale" "$settings" "${four[@]}"
rm -f "$HOME/.parallel/config"

# Through a stand-in korvane that writes korvane's reports and logs its
# arguments: every batch gets -q (parallel shows a batch's output only at
# its end) and -p, and the job's reports merge the batches' own.
fake=$test_dir/fake
mkdir -p "$fake/bin" "$fake/work"
cp -R "$KV_BIN/korvane-batch" "$KV_BIN/korvane_batch" "$fake/bin/"
cp "$scripts/fake_korvane.py" "$fake/bin/korvane"
cd "$fake/work"
cp "$work/${names[0]}" a
cp "$work/${names[1]}" 'b, "c"'
report_pairs=(a 'o 1' 'b, "c"' o2 missing o3)
printf '%s\0' "${report_pairs[@]}" >pairs
run_status status env FAKE_KORVANE_LOG="$fake/argv" "$fake/bin/korvane-batch" --hosts : -n 1 -p \
  --json r.json --csv r.csv -- "${report_pairs[@]}"
((status == 1)) || fail "reports over hosts: status $status, not 1: $(cat "$test_dir/stderr")"
python3 "$scripts/check_report.py" r.json r.csv pairs done,done,failed || fail "reports over hosts: $(cat r.json)"
# One run's machine keeps its shape; the hosts' distinct machines stand beside it.
python3 -c 'import json, sys
r = json.load(open(sys.argv[1]))
assert isinstance(r["machine"], dict) and r["machines"] == [r["machine"]], r' r.json ||
  fail "over hosts, machine and machines: $(cat r.json)"
(($(grep -c -- '^\["-q", "-p", "--json"' "$fake/argv") == 3)) || fail "-q and -p not passed on to every batch: $(cat "$fake/argv")"
expect_in "$test_dir/stdout" "korvane-batch: 3 of 3 batches ended"
# Resumed, the failed batch fails again before it reports: its file is told
# by that failure, not by the old report. Resumed once more with its input
# there, the merged report holds the batches of the first run and the last.
run_status status env FAKE_KORVANE_CRASH=1 "$fake/bin/korvane-batch" --hosts : -n 1 -p \
  --json r.json --csv r.csv --resume-failed -- "${report_pairs[@]}"
((status == 1)) || fail "resumed, failing again: status $status, not 1: $(cat "$test_dir/stderr")"
python3 "$scripts/check_report.py" r.json r.csv pairs done,done,failed || fail "resumed, failing again: $(cat r.json)"
grep -q '"input": "missing", .*"reason": "batch 3 of 3 (pairs 3-3): korvane ended with status 1 on :"' r.json ||
  fail "resumed, failing again: the old report told the batch: $(cat r.json)"
cp a missing
wall_before=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["wall_seconds"])' r.json)
run_status status "$fake/bin/korvane-batch" --hosts : -n 1 -p --json r.json --csv r.csv --resume-failed -- "${report_pairs[@]}"
((status == 0)) || fail "resumed to the end: status $status: $(cat "$test_dir/stderr")"
python3 "$scripts/check_report.py" r.json r.csv pairs done,done,done || fail "resumed to the end: $(cat r.json)"
# The resumed job's figures are the whole job's: its three files, and the
# time of all three runs (more than the two before), which the job says.
grep -q '^korvane-batch: 3 files done, 0 failed in [0-9.]* s: [0-9.]* × real time$' "$test_dir/stdout" ||
  fail "resumed to the end: no summary of the whole job: $(cat "$test_dir/stdout")"
grep -q "^korvane-batch: the figures are the whole job's, over its 3 runs: [0-9.]* s before this one, [0-9.]* s in it$" \
  "$test_dir/stdout" || fail "resumed to the end: what the figures cover is not said: $(cat "$test_dir/stdout")"
python3 -c 'import json, sys; w = json.load(open(sys.argv[1]))["wall_seconds"]; assert w > float(sys.argv[2]), (w, sys.argv[2])' \
  r.json "$wall_before" || fail "resumed to the end: wall_seconds leaves out the earlier runs: $(cat r.json)"

# A host that cannot be reached, with reports asked for: its batch failed
# as ssh's 255, and the job's reports, though no batch left one, hold the
# job's own fields and what korvane tells of itself and of this machine.
nowhere=$test_dir/nowhere
mkdir -p "$nowhere"
cp "$work/${names[0]}" "$work/${names[1]}" "$nowhere/"
unreached_pairs=("${pairs[@]:0:4}")
printf '%s\0' "${unreached_pairs[@]}" >"$test_dir/unreached_pairs"
run_batches "$nowhere" kvb-nowhere -n 2 --json r.json --csv r.csv -- "${unreached_pairs[@]}"
((status == 1)) || fail "a host never reached: status $status, not 1: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stderr" "korvane-batch: batch 1 of 1 (pairs 1-2) failed on kvb-nowhere: korvane ended with status 255 (ssh could not reach the host)"
python3 "$scripts/check_report.py" r.json r.csv "$test_dir/unreached_pairs" failed,failed 1 unreported ||
  fail "a host never reached: the reports: $(cat r.json r.csv)"
python3 -c 'import json, os, sys; r = json.load(open(sys.argv[1]))
assert r["machine"]["host"] == os.uname().nodename and r["machines"] == [], r' r.json ||
  fail "a host never reached: the report's machine is not this one: $(cat r.json)"

# A host lost mid-batch: the stand-in's connection ended while the korvane
# there holds its outputs (hold_outputs) in their temporary files, which
# stay when parallel's wrapper there kills it. The batch is told as lost
# during it, not as a host never reached; --resume-failed runs it again
# and removes those temporary files (a long name's hashed one too), and
# nothing else of a like name.
lost=$test_dir/lost
mkdir -p "$lost" "$test_dir/ssh pids"
cd "$lost"
cp "$work/${names[0]}" a
cp "$work/${names[1]}" b
cp "$work/${names[4]}" c
long_name=$(printf 'l%.0s' {1..246}).out
lost_pairs=(a a.out b b.out c "$long_name")
others=(.a.out.abcdefg .a.out.ABCDEF .x.out.abcdef .0123456789abcdef.abcdef)
touch -- "${others[@]}"
mkdir .b.out.zzzzzz
# The ASan runtime, where it goes first in the list, reaches every program
# on the way to korvane (python3, parallel, the shells), none of them
# sanitized: their leaks at exit are not korvane's to tell.
hold_asan=${ASAN_OPTIONS:-}
[[ $hold_lib == *libasan* ]] && hold_asan=detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
LD_PRELOAD=$hold_lib ASAN_OPTIONS=$hold_asan NETNS_SSH_PIDS="$test_dir/ssh pids" env -u SHELL "$KV_BIN/korvane-batch" --hosts "$h1" \
  --ssh "$ssh_standin" -n 3 -- "${lost_pairs[@]}" >"$test_dir/stdout" 2>"$test_dir/stderr" &
batch_pid=$!
# Only to end a hang: scaled as the suites' bounds are.
bound=$((SECONDS + 600 * ${KORVANE_TEST_TIME_SCALE:-1}))
until compgen -G "$lost/*.held" >/dev/null; do
  ((SECONDS < bound)) || { kill "$batch_pid"; fail "the lost host's korvane never held its outputs (hang bound)"; }
  kill -0 "$batch_pid" 2>/dev/null ||
    fail "the lost host's batch ended before its korvane held its outputs: $(cat "$test_dir/stderr")"
  sleep 0.1
done
kill -USR1 "$(cat "$test_dir/ssh pids/$h1")"
status=0
wait "$batch_pid" || status=$?
((status == 1)) || fail "a host lost mid-batch: status $status, not 1: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stderr" "korvane-batch: batch 1 of 1 (pairs 1-3) failed on $h1: korvane ended with status 255 (the connection to the host was lost during the batch)"
ls -A | grep -vxF -- "${others[3]}" | grep -qE '^\.([ab]\.out|[0-9a-f]{16})\.[a-z0-9]{6}$' ||
  fail "a host lost mid-batch left no temporary output: $(ls -A)"
rm -f -- *.held
run_batches "$lost" "$h1" -n 3 --resume-failed -- "${lost_pairs[@]}"
((status == 0)) || fail "--resume-failed after a lost host: status $status: $(cat "$test_dir/stderr")"
same_as_lintvale "$bin/lintvale" "$lost" "${lost_pairs[@]}"
hidden=$(ls -A | grep '^\.' | LC_ALL=C sort | tr '\n' ' ')
expected=$(printf '%s\n' "${others[@]}" .b.out.zzzzzz | LC_ALL=C sort | tr '\n' ' ')
[[ $hidden == "$expected" ]] || fail "--resume-failed after a lost host: hidden files $hidden, not $expected"

# Stop signals with batches running on two hosts at once, to the script's
# process group (Ctrl-C) or its pid: the korvanes on the hosts stop, no
# later batch starts, nothing is told as failed or not run, the status is
# 128 + N and nothing is left running.
stops=$test_dir/stops
mkdir -p "$stops"
cd "$stops"
long_pairs=()
for i in 1 2 3 4 5 6; do
  "$bin/make_sample_audio" "in$i" 60 "$i"
  long_pairs+=("in$i" "out$i")
done
cases=("INT group 2" "TERM leader 15")
for entry in "${cases[@]}"; do
  read -r signal target number <<<"$entry"
  rm -f out? korvane-batch.joblog
  run_status status "$scripts/stop_run.py" "$signal" "$target" tessick env -u SHELL "$KV_BIN/korvane-batch" \
    --hosts "$h1,$h2" --ssh "$ssh_standin" -n 2 "${long_pairs[@]}"
  ((status == 128 + number)) || fail "SIG$signal to the $target over hosts: status $status, not $((128 + number)): $(cat "$test_dir/stderr")"
  expect_in "$test_dir/stderr" "korvane-batch: stopped by signal $number: "
  ! grep -q 'failed\|not run\|parallel ended' "$test_dir/stderr" ||
    fail "SIG$signal to the $target over hosts: $(cat "$test_dir/stderr")"
  [[ ! -e out5 && ! -e out6 ]] || fail "SIG$signal to the $target over hosts: the last batch ran"
done
echo "korvane-batch on namespace hosts: all cases passed"
