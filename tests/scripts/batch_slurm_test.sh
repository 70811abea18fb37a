#!/bin/bash
# korvane-batch --slurm on a real Slurm: a controller and one node started
# here for the test (no munge: auth/none), with this machine's processors.
# 300 pairs in 3 batches run as one array job whose tasks share the node at
# the same time (each korvane held at its first output until all three are
# there), outputs identical to lintvale's and the merged reports whole; a
# second job stopped mid-run is cancelled, says which batches had finished
# and leaves no korvane or worker behind, and --resume-failed runs its
# batches again; a failed batch is named, and resumed alone. A squeue that
# never answers holds neither a job nor its stop up for ever; a job sbatch
# refuses still has its own fields in its reports. The daemons are stopped
# by their process ids however the test ends. Runs inside isolate (a
# network and PID namespace of its own); skipped where Slurm is not
# installed or cannot be started here.
# Usage: batch_slurm_test.sh BIN_DIR HOLD_OUTPUTS_LIB
source "$(dirname "$0")/lib.sh"
readonly skipped=77
bin=$1
hold_lib=$2
scripts=$(cd "$(dirname "$0")" && pwd)
scale=${KORVANE_TEST_TIME_SCALE:-1}

skip() {
  echo "SKIP: $*"
  exit "$skipped"
}

for program in slurmctld slurmd sbatch squeue scancel sinfo; do
  command -v "$program" >/dev/null || skip "Slurm's $program is not installed (scripts/install-deps installs slurm-wlm)"
done
((EUID == 0)) || skip "the test's Slurm daemons run as root"
# Its daemons' ports and loopback's new address must be the test's own:
# isolate's init is PID 1 only in namespaces that isolate made.
[[ $(cat /proc/1/comm 2>/dev/null) == isolate ]] || skip "not in namespaces of the test's own (isolate could not make them here)"
# glibc's lookups want an IPv4 address besides 127.0.0.1 before they answer
# for it; a namespace with loopback alone has none, and both daemons die
# with 'Unable to resolve "127.0.0.1"'.
ip addr add 127.0.0.2/32 dev lo 2>"$test_dir/ip_error" || skip "cannot add an address to loopback: $(cat "$test_dir/ip_error")"

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; a
# hang, past SECONDS (scaled), fails the test naming WHAT it waited for.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds * scale))
  until "$@"; do
    ((SECONDS < deadline)) || fail "timed out after $((seconds * scale)) s waiting for $what"
    sleep 0.1
  done
}

# The cluster's files, in a directory without blanks: slurm.conf takes its
# paths to the end of the line, but not every daemon quotes them on.
cluster=$(mktemp -d /tmp/korvane-slurm.XXXXXX)
daemons=()
stop_daemons() {
  local pid
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf -- "$cluster" "$test_dir"
}
trap stop_daemons EXIT

host=$(hostname -s)
[[ -n $host ]] || skip "this machine has no host name for Slurm's node"
cpus=$(nproc)
memory=$(awk '/^MemTotal:/ {print int($2 / 1024 / 2)}' /proc/meminfo)
# The three tasks take a processor each: a machine with fewer than three is
# declared with three, which config_overrides lets the node claim.
overrides=""
if ((cpus < 3)); then
  cpus=3
  overrides="SlurmdParameters=config_overrides"
fi
mkdir -p "$cluster/state" "$cluster/spool"
cat >"$cluster/slurm.conf" <<CONF
ClusterName=korvanetest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=16817
SlurmdPort=16818
AuthType=auth/none
CredType=cred/none
SlurmUser=root
SlurmdUser=root
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd.log
KillWait=5
$overrides
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=korvane Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$cluster/slurm.conf
slurmctld -D -f "$SLURM_CONF" >"$cluster/slurmctld.out" 2>&1 &
daemons+=($!)
slurmd -D -f "$SLURM_CONF" -N "$host" >"$cluster/slurmd.out" 2>&1 &
daemons+=($!)

node_idle() {
  local pid
  for pid in "${daemons[@]}"; do
    kill -0 "$pid" 2>/dev/null ||
      skip "a Slurm daemon cannot run here: $(tail -n 3 "$cluster/slurmctld.out" "$cluster/slurmd.out" "$cluster"/*.log 2>/dev/null | tr '\n' ' ')"
  done
  [[ $(sinfo -h -n "$host" -o %T 2>/dev/null) == idle ]]
}
# A node that never comes up is Slurm that cannot be started here (a
# resolver, a hostname or a daemon of the machine's own in the way), not a
# fault of korvane-batch's: skipped, with what the daemons said.
deadline=$((SECONDS + 120 * scale))
until node_idle; do
  ((SECONDS < deadline)) ||
    skip "the Slurm node did not come up idle in $((120 * scale)) s: $(sinfo -h 2>&1 | head -n 2 | tr '\n' ' ') $(tail -n 3 "$cluster"/*.log 2>/dev/null | tr '\n' ' ')"
  sleep 0.1
done

# held_in DIR BATCH: some output of batch BATCH (named bBATCH-...) is held at
# the gate in DIR: its korvane is running.
held_in() {
  compgen -G "$1/b$2-*.held" >/dev/null
}
all_held() {
  held_in "$1" 1 && held_in "$1" 2 && held_in "$1" 3
}

# make_pairs DIR COUNT BATCH_SIZE: COUNT inputs of one second in DIR and
# their pairs in the array pairs; outputs named after their batch.
make_pairs() {
  local dir=$1 count=$2 size=$3 i
  mkdir -p "$dir"
  pairs=()
  for ((i = 0; i < count; i++)); do
    "$bin/make_sample_audio" "$dir/in $i.pcm" 1 $((i + 1))
    pairs+=("in $i.pcm" "b$((i / size + 1))-$i.out")
  done
}

# --- 300 pairs in 3 batches: one job, its three tasks at once on the node.
work=$test_dir/work
make_pairs "$work" 300 100
cd "$work"
LD_PRELOAD=$hold_lib "$bin/korvane-batch" --slurm -n 100 --json r.json --csv r.csv "${pairs[@]}" \
  >"$test_dir/stdout" 2>"$test_dir/stderr" &
batch_pid=$!
wait_until 600 "all three batches' korvanes to run at once (each held at its first output)" all_held "$work"
: >"$work/release"
status=0
wait "$batch_pid" || status=$?
((status == 0)) || fail "--slurm, 300 pairs: status $status: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stdout" "batches as an array"
for k in 1 2 3; do
  expect_in "$test_dir/stdout" "batch $k of 3 (pairs $((100 * k - 99))-$((100 * k))): done)"
done
expect_in "$test_dir/stdout" "korvane-batch: 300 files done, 0 failed"
expect_in "$test_dir/stdout" "korvane-batch: all 3 batches done"
rm -f -- "$work"/*.held
same_as_lintvale "$bin/lintvale" "$work" "${pairs[@]}"
printf '%s\0' "${pairs[@]}" >"$test_dir/pairs"
statuses=$(printf 'done,%.0s' $(seq 300))
python3 "$scripts/check_report.py" r.json r.csv "$test_dir/pairs" "${statuses%,}" 0 ||
  fail "the merged reports of the Slurm job: $(head -c 2000 r.json)"
log=$work/korvane-batch.joblog
awk -F'\t' -v host="$host" 'NR > 1 && $2 == host && $7 == 0 {n++} END {exit n != 3}' "$log" ||
  fail "the job log does not have the three batches done on $host: $(cat "$log")"

# --- A batch that fails is named with its node, and --resume-failed
# submits just that one again.
resume=$test_dir/resume
make_pairs "$resume" 6 2
mv "$resume/in 3.pcm" "$test_dir/in 3.pcm"
cd "$resume"
run_status status "$bin/korvane-batch" --slurm -n 2 "${pairs[@]}"
((status == 1)) || fail "a batch with a missing input: status $status, not 1: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stderr" "korvane-batch: batch 2 of 3 (pairs 3-4) failed on $host: korvane ended with status 1"
expect_in "$test_dir/stderr" "korvane-batch: 1 of 3 batches failed"
mv "$test_dir/in 3.pcm" "$resume/in 3.pcm"
run_status status "$bin/korvane-batch" --slurm -n 2 --resume-failed "${pairs[@]}"
((status == 0)) || fail "--resume-failed after a failed batch: status $status: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stdout" "korvane-batch: 1 of 1 batches ended (batch 2 of 3 (pairs 3-4): done)"
log=$resume/korvane-batch.joblog
[[ $(awk -F'\t' 'NR > 1 {print $1 ":" $7}' "$log" | sort | tr '\n' ' ') == "1:0 2:0 2:1 3:0 " ]] ||
  fail "--resume-failed ran more or less than the failed batch: $(cat "$log")"
same_as_lintvale "$bin/lintvale" "$resume" "${pairs[@]}"

# --- sbatch refusing the job (a partition Slurm does not have): no batch
# runs, and the job's reports still hold its own fields and those korvane
# tells of itself and of this machine, the one the job was submitted from.
refused=$test_dir/refused
make_pairs "$refused" 2 1
cd "$refused"
printf '%s\0' "${pairs[@]}" >"$test_dir/pairs"
run_status status "$bin/korvane-batch" --slurm -n 1 --sbatch --partition=nowhere --json r.json --csv r.csv "${pairs[@]}"
((status == 1)) || fail "sbatch refusing the job: status $status, not 1: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stderr" "korvane-batch: sbatch failed: "
python3 "$scripts/check_report.py" r.json r.csv "$test_dir/pairs" failed,failed 1 unreported ||
  fail "sbatch refusing the job: the reports: $(cat r.json r.csv)"
python3 -c 'import json, os, sys; r = json.load(open(sys.argv[1]))
assert r["machine"]["host"] == os.uname().nodename and r["machines"] == [], r' r.json ||
  fail "sbatch refusing the job: not this machine: $(cat r.json)"

# --- A second job stopped mid-run: cancelled, nothing finished, no korvane
# or worker left; --resume-failed then runs its three batches.
stopped_dir=$test_dir/stopped
make_pairs "$stopped_dir" 12 4
cd "$stopped_dir"
LD_PRELOAD=$hold_lib "$bin/korvane-batch" --slurm -n 4 "${pairs[@]}" >"$test_dir/stdout" 2>"$test_dir/stderr" &
batch_pid=$!
wait_until 600 "the second job's three batches to run" all_held "$stopped_dir"
kill -TERM "$batch_pid"
status=0
wait "$batch_pid" || status=$?
((status == 143)) || fail "a stopped --slurm job: status $status, not 143: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stderr" "korvane-batch: stopped by signal 15: 0 of 3 batches finished"
[[ -z $(squeue -h -o %i) ]] || fail "the stopped job still has tasks: $(squeue)"
# The PID namespace is the test's own: every process in it is one it started.
none_left() {
  local comm
  for comm in /proc/[0-9]*/comm; do
    case $(cat "$comm" 2>/dev/null) in korvane | tessick | mirrel) return 1 ;; esac
  done
  return 0
}
wait_until 60 "the cancelled batches' korvanes and workers to end" none_left
: >"$stopped_dir/release"
rm -f -- "$stopped_dir"/*.held
run_status status "$bin/korvane-batch" --slurm -n 4 --resume-failed "${pairs[@]}"
((status == 0)) || fail "--resume-failed after the stop: status $status: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stdout" "korvane-batch: all 3 batches done"
same_as_lintvale "$bin/lintvale" "$stopped_dir" "${pairs[@]}"
# --- A squeue that never answers (a stand-in ahead of Slurm's on PATH):
# the batches' lines are gathered all the same and the job ends once they
# are all in; stopped instead, while its batches are held, the job is
# cancelled and the stop ends once squeue has had its time, saying so. No
# squeue it started is left. The bounds only end a hang.
hanging=$test_dir/hanging
make_pairs "$hanging" 4 2
mkdir -p "$test_dir/slurm bin"
printf '#!/bin/sh\necho $$ >>"$SQUEUE_PIDS"\nexec sleep 100000\n' >"$test_dir/slurm bin/squeue"
chmod +x "$test_dir/slurm bin/squeue"
# no_squeue_left CASE: every squeue stand-in started has ended; any other
# is killed and fails the test.
no_squeue_left() {
  local pid left_running=""
  while read -r pid; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid"
      left_running+=" $pid"
    fi
  done < <(cat "$test_dir/squeue pids" 2>/dev/null)
  [[ -z $left_running ]] || fail "$1: squeue left running:$left_running"
}
cd "$hanging"
run_status status env SQUEUE_PIDS="$test_dir/squeue pids" PATH="$test_dir/slurm bin:$PATH" \
  timeout -k 10 $((600 * scale)) "$bin/korvane-batch" --slurm -n 2 "${pairs[@]}"
no_squeue_left "a squeue that never answers"
((status == 0)) || fail "a squeue that never answers: status $status: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stdout" "korvane-batch: all 2 batches done"
same_as_lintvale "$bin/lintvale" "$hanging" "${pairs[@]}"

stuck=$test_dir/stuck
make_pairs "$stuck" 4 2
cd "$stuck"
(
  status=0
  SQUEUE_PIDS="$test_dir/squeue pids" PATH="$test_dir/slurm bin:$PATH" LD_PRELOAD=$hold_lib \
    "$bin/korvane-batch" --slurm -n 2 "${pairs[@]}" >"$test_dir/stdout" 2>"$test_dir/stderr" || status=$?
  echo "$status" >"$test_dir/stuck status"
) &
stuck_job=$!
wait_until 600 "both batches held while squeue never answers" eval 'held_in "$stuck" 1 && held_in "$stuck" 2'
# The job's korvane-batch is the subshell's one child.
kill -TERM "$(cat "/proc/$stuck_job/task/$stuck_job/children")"
wait_until 600 "the stopped job to end while squeue never answers" test -e "$test_dir/stuck status"
wait "$stuck_job"
no_squeue_left "stopped while squeue never answers"
status=$(cat "$test_dir/stuck status")
((status == 143)) || fail "stopped while squeue never answers: status $status, not 143: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stderr" "korvane-batch: squeue: no answer in 30 s: Slurm job "
expect_in "$test_dir/stderr" "korvane-batch: stopped by signal 15: 0 of 2 batches finished"
wait_until 60 "the cancelled batches' korvanes and workers to end" none_left
: >"$stuck/release"
wait_until 60 "Slurm to end the cancelled job" eval '[[ -z $(squeue -h -o %i) ]]'

echo "PASS"
