#!/bin/bash
# korvane-batch on this host: pairs from arguments and from a list file, with
# awkward names, in batches of a given size and of the default 128; a failing
# batch among good ones; command lines it must refuse before any korvane runs
# and the option forms it takes; 20,000 pairs checked across batches; stop
# signals mid-job; the merged reports and the job's summary.
# Usage: batch_test.sh BIN_DIR (the build tree's bin directory).
source "$(dirname "$0")/lib.sh"
bin=$1
batch=$bin/korvane-batch
scripts=$(cd "$(dirname "$0")" && pwd)

# Inputs with a blank, both quotes, a line break and a leading dash in their
# names; their outputs likewise.
work=$test_dir/work
mkdir -p "$work"
cd "$work"
names=("in one" "it's" 'say "two"' $'line\nbreak' "-dash")
for i in "${!names[@]}"; do "$bin/make_sample_audio" "${names[i]}" 2 $((i + 1)); done
outputs=("out one" "out's" 'out "3"' $'out\n4' "-out5")

# Pairs 1-3 from a list file (input TAB output; the line break cannot be in
# one), pairs 4-5 as arguments after --; two pairs a batch.
printf '%s\t%s\n' "${names[0]}" "${outputs[0]}" "${names[1]}" "dir/${outputs[1]}" "${names[2]}" "${outputs[2]}" >"$test_dir/list"
run_status status "$batch" -n 2 --list "$test_dir/list" -- "${names[3]}" "${outputs[3]}" "${names[4]}" "${outputs[4]}"
((status == 0)) || fail "five pairs, two a batch: status $status: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stdout" "batch 1 of 3 (pairs 1-2)"
expect_in "$test_dir/stdout" "batch 3 of 3 (pairs 5-5)"
expect_in "$test_dir/stdout" "korvane-batch: all 3 batches done"
same_as_lintvale "$bin/lintvale" "$work" "${names[0]}" "${outputs[0]}" "${names[1]}" "dir/${outputs[1]}" \
  "${names[2]}" "${outputs[2]}" "${names[3]}" "${outputs[3]}" "${names[4]}" "${outputs[4]}"

# 130 pairs with the default batch size: 128, then 2. Two frames a file.
many=$test_dir/many
mkdir -p "$many"
cd "$many"
head -c $((2 * 11520)) "$work/in one" >frames
pairs=()
for ((i = 1; i <= 130; i++)); do
  cp frames "in$i"
  pairs+=("in$i" "out$i")
done
run_status status "$batch" "${pairs[@]}"
((status == 0)) || fail "130 pairs: status $status: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stdout" "batch 1 of 2 (pairs 1-128)"
expect_in "$test_dir/stdout" "batch 2 of 2 (pairs 129-130)"
same_as_lintvale "$bin/lintvale" "$many" "${pairs[@]}"

# A missing input fails its batch (korvane's status 1); the batches before
# and after it still run, and the script's status is 1.
failing=$test_dir/failing
mkdir -p "$failing"
cd "$failing"
cp "$work/in one" a
cp "$work/it's" b
run_status status "$batch" -n 1 a a.out missing missing.out b b.out
((status == 1)) || fail "a missing input: status $status, not 1"
expect_in "$test_dir/stderr" "korvane-batch: batch 2 of 3 (pairs 2-2) failed: korvane exited with status 1"
expect_in "$test_dir/stderr" "korvane-batch: 1 of 3 batches failed"
same_as_lintvale "$bin/lintvale" "$failing" a a.out b b.out
[[ ! -e missing.out ]] || fail "an output was written for a missing input"

# Refused command lines: status 2, one line naming the fault, no korvane run
# (so no output appears).
refused=$test_dir/refused
mkdir -p "$refused"
cd "$refused"
cp "$work/in one" a
printf 'a\n' >no_tab
printf 'a\ta.out\textra\n' >two_tabs
# A NUL inside a name (bash's read would drop it and run "a"), on line 2.
printf 'a\ta.out\na\0.raw\tb.out\n' >nul_in_name
printf 'a\ta.out\na\tb.out\0\n' >nul_at_end
cases=(
  "odd number of paths (3): every input needs an output|a a.out a"
  "no input/output pairs given|-n 2"
  "batch size 0: not a whole number from 1 to 128|-n 0 a a.out"
  "batch size 129: not a whole number from 1 to 128|--batch-size 129 a a.out"
  "batch size 2x: not a whole number from 1 to 128|-n 2x a a.out"
  "list no_tab line 1: not an input and an output separated by one TAB|--list no_tab"
  "list two_tabs line 1: not an input and an output separated by one TAB|--list two_tabs"
  "cannot read list absent: no such readable file|--list absent"
  "list nul_in_name line 2: a NUL byte, which no path can hold|--list nul_in_name"
  "list nul_at_end line 2: a NUL byte, which no path can hold|-l nul_at_end"
  "--joblog and --resume-failed go with --hosts or --slurm|--resume-failed a a.out"
  "--ssh goes with --hosts|--slurm --ssh rsh a a.out"
  "--sbatch goes with --slurm|--sbatch --time=5 a a.out"
  "--hosts and --slurm go separately: the batches run on ssh hosts or on Slurm|--hosts h1 --slurm a a.out"
  "host h1 given twice: one korvane at a time per host|--hosts h1,h2,h1 a a.out"
  "unknown option --frobnicate|--frobnicate a a.out"
)
for entry in "${cases[@]}"; do
  message=${entry%%|*}
  read -r -a arguments <<<"${entry#*|}"
  run_status status "$batch" "${arguments[@]}"
  ((status == 2)) || fail "${entry#*|}: status $status, not 2"
  expect_in "$test_dir/stderr" "korvane-batch: $message"
  (($(wc -l <"$test_dir/stderr") == 1)) || fail "${entry#*|}: more than one line: $(cat "$test_dir/stderr")"
  [[ ! -e a.out ]] || fail "${entry#*|}: korvane ran"
done
# --slurm where Slurm is not installed: one line, before anything runs.
mkdir -p "$test_dir/no slurm"
run_status status env PATH="$test_dir/no slurm" "$batch" --slurm a a.out
((status == 2)) || fail "--slurm without sbatch: status $status, not 2"
expect_in "$test_dir/stderr" "korvane-batch: --slurm needs Slurm's sbatch: not found (Debian: apt-get install slurm-client)"
(($(wc -l <"$test_dir/stderr") == 1)) || fail "--slurm without sbatch: more than one line: $(cat "$test_dir/stderr")"
[[ ! -e a.out && ! -e korvane-batch.joblog.d ]] || fail "--slurm without sbatch: something ran"
# What no single korvane run sees, refused before any batch runs: an output
# named as one of an earlier batch, and an output that is the input of
# another batch (here through a link). Nothing is written or overwritten.
across=$test_dir/across
mkdir -p "$across"
cd "$across"
cp "$work/in one" a
cp "$work/it's" b
ln -s a link
cases=(
  "cannot write output y/take (batch 2): it would overwrite the output x/take of batch 1|-n 1 a x/take b y/take"
  "cannot write output link (batch 2): it would overwrite the input a of another batch|-n 1 a a.out b link"
)
for entry in "${cases[@]}"; do
  read -r -a arguments <<<"${entry#*|}"
  run_status status "$batch" "${arguments[@]}"
  ((status == 2)) || fail "${entry#*|}: status $status, not 2"
  expect_in "$test_dir/stderr" "korvane-batch: ${entry%%|*}"
  [[ ! -e take && ! -e a.out ]] || fail "${entry#*|}: korvane ran"
  cmp -s a "$work/in one" || fail "${entry#*|}: an input was overwritten"
done

# Pairs whose output is the input of a later batch, decided by the names
# before any batch runs: b3 does not exist yet when batch 2 would read it.
cd "$across"
run_status status "$batch" -n 1 a b3 b3 c3
((status == 2)) || fail "an output read by a later batch: status $status, not 2"
expect_in "$test_dir/stderr" "korvane-batch: cannot write output b3 (batch 1): it would overwrite the input b3 of another batch"
[[ ! -e b3 && ! -e c3 ]] || fail "an output read by a later batch: korvane ran"

# Command lines and what they give: status, the stream that holds the text
# (the other one stays empty), the text. Fields split by "|"; an empty
# field is an empty argument.
cd "$refused"
cases=(
  "2|stderr|Usage: korvane-batch [options] [--] [input1 output1|"
  "0|stdout|-n, --batch-size N|--help"
  "0|stdout|Usage: korvane-batch [options]|-qh"
  "2|stderr|pair 1: an empty input path||x.raw"
  "2|stderr|pair 2: an empty output path|a|a.out|a||a|a2"
  "2|stderr|batch size 0: not a whole number from 1 to 128|--batch-size=0|a|a.out"
  "2|stderr|batch size 0: not a whole number from 1 to 128|-n0|a|a.out"
  "2|stderr|batch size 99999999999999999999: not a whole number from 1 to 128|-qn|99999999999999999999|a|a.out"
  "2|stderr|option --quiet takes no value|--quiet=yes|a|a.out"
  "2|stderr|option --raw takes no value|--raw=1|a|a.out"
  "2|stderr|option --pipeline takes no value|--pipe=1|a|a.out"
  "2|stderr|unknown option -x (see korvane-batch --help)|-qx|a|a.out"
  "2|stderr|unknown option --frob (see korvane-batch --help)|--frob=1|a|a.out"
  "2|stderr|ambiguous option --j (see korvane-batch --help)|--j|x|a|a.out"
  "2|stderr|-n needs a number|-n"
  "2|stderr|--json needs a file|--json="
  "2|stderr|cannot read list absent: no such readable file|--list=absent"
  "2|stderr|cannot write report nowhere/r.json: no such directory nowhere|--json|nowhere/r.json|a|a.out"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r -a fields <<<"$entry"
  arguments=("${fields[@]:3}")
  run_status status "$batch" "${arguments[@]}"
  ((status == fields[0])) || fail "${entry#*|*|*|}: status $status, not ${fields[0]}"
  expect_in "$test_dir/${fields[1]}" "${fields[2]}"
  other=$([[ ${fields[1]} == stdout ]] && echo stderr || echo stdout)
  [[ ! -s $test_dir/$other ]] || fail "${entry#*|*|*|}: $other not empty: $(cat "$test_dir/$other")"
  ((status != 2)) || (($(wc -l <"$test_dir/stderr") == 1)) || fail "${entry#*|*|*|}: more than one line"
  [[ ! -e a.out ]] || fail "${entry#*|*|*|}: korvane ran"
done

# --version: the script's own version, then that of the korvane it runs.
run_status status "$batch" --version
((status == 0)) || fail "--version: status $status: $(cat "$test_dir/stderr")"
[[ $(head -n 1 "$test_dir/stdout") == "korvane-batch "[0-9]* ]] || fail "--version: $(cat "$test_dir/stdout")"
expect_in "$test_dir/stdout" "$("$bin/korvane" --version | head -n 1)"

# The option forms, each running two batches of one pair (the list files'
# lines end in CRLF, one file's after a UTF-8 byte-order mark: the CRs and
# the mark are taken off, not made part of the names).
# Fields: the text stdout holds ("" for nothing of the script's own), then
# the arguments.
forms=$test_dir/forms
mkdir -p "$forms"
cd "$forms"
cp "$work/in one" a
cp "$work/it's" b
printf 'a\ta1\r\nb\tb1\r\n' >crlf.list
printf '\xEF\xBB\xBFa\ta1\r\nb\tb1\r\n' >bom.list
cases=(
  "batch 2 of 2 (pairs 2-2)|-n1|a|a1|b|b1"
  "batch 2 of 2 (pairs 2-2)|--list=bom.list|-n|1"
  "batch 2 of 2 (pairs 2-2)|--batch-size=1|a|a1|b|b1"
  "batch 2 of 2 (pairs 2-2)|--batch=1|a|a1|b|b1"
  "batch 2 of 2 (pairs 2-2)|--list=crlf.list|-n|1"
  "batch 2 of 2 (pairs 2-2)|-pn1|--|a|a1|b|b1"
  "|-qn1|a|a1|b|b1"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r -a fields <<<"$entry"
  rm -f a1 b1
  run_status status "$batch" "${fields[@]:1}"
  ((status == 0)) || fail "${entry#*|}: status $status: $(cat "$test_dir/stderr")"
  if [[ -n ${fields[0]} ]]; then
    expect_in "$test_dir/stdout" "korvane-batch: ${fields[0]}"
    expect_in "$test_dir/stdout" "korvane-batch: all 2 batches done"
  elif grep -q '^korvane-batch: ' "$test_dir/stdout"; then
    fail "${entry#*|}: lines of the script's own despite -q: $(cat "$test_dir/stdout")"
  fi
  same_as_lintvale "$bin/lintvale" "$forms" a a1 b b1
  [[ ! -e $'a1\r' ]] || fail "${entry#*|}: an output named with a CR"
done

# 20,000 pairs, checked across batches before any runs, in three shapes:
# all one input, all distinct, all one output. A last pair (or, for the one
# output, every batch after the first) conflicts, so the check is seen to
# have gone through every pair; nothing runs. The suite's TIMEOUT is the
# guard on how long it takes.
many20k=$test_dir/many20k
mkdir -p "$many20k"
cd "$many20k"
cp "$work/in one" a
for ((i = 1; i <= 20000; i++)); do printf 'a\to%d\n' "$i"; done >one_input
for ((i = 1; i <= 20000; i++)); do printf 'i%d\to%d\n' "$i" "$i"; done >distinct
for ((i = 1; i <= 20000; i++)); do printf 'i%d\tsame\n' "$i"; done >one_output
cases=(
  "one_input|x|a|1|cannot write output a (batch 157): it would overwrite the input a of another batch"
  "distinct|x|o1|1|cannot write output o1 (batch 157): it would overwrite the output o1 of batch 1"
  "one_output|x|y|19872|cannot write output same (batch 157): it would overwrite the output same of batch 1"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r -a fields <<<"$entry"
  run_status status "$batch" --list "${fields[0]}" -- "${fields[1]}" "${fields[2]}"
  ((status == 2)) || fail "20,000 pairs, ${fields[0]}: status $status, not 2: $(head -3 "$test_dir/stderr")"
  expect_in "$test_dir/stderr" "korvane-batch: ${fields[4]}"
  lines=$(wc -l <"$test_dir/stderr")
  ((lines == fields[3])) || fail "20,000 pairs, ${fields[0]}: $lines lines, not ${fields[3]}: $(head -3 "$test_dir/stderr")"
  [[ ! -e o1 && ! -e same ]] || fail "20,000 pairs, ${fields[0]}: korvane ran"
done

# Stop signals mid-job, to the script's whole process group (as Ctrl-C
# gives it) or to its pid alone: the running korvane stops, no later batch
# runs, the script says how many batches finished and exits with 128 + N,
# and no korvane or worker is left (stop_run.py walks its own tree).
stops=$test_dir/stops
mkdir -p "$stops"
cd "$stops"
pairs=()
for i in 1 2 3 4 5 6; do
  "$bin/make_sample_audio" "in$i" 60 "$i"
  pairs+=("in$i" "out$i")
done
cases=("INT group 2" "TERM leader 15" "HUP leader 1" "QUIT group 3")
for entry in "${cases[@]}"; do
  read -r signal target number <<<"$entry"
  rm -f out?
  run_status status "$scripts/stop_run.py" "$signal" "$target" tessick "$batch" -n 2 "${pairs[@]}"
  ((status == 128 + number)) || fail "SIG$signal to the $target: status $status, not $((128 + number)): $(cat "$test_dir/stderr")"
  expect_in "$test_dir/stderr" "korvane-batch: stopped by signal $number: "
  ! grep -q 'failed' "$test_dir/stderr" || fail "SIG$signal to the $target: told as a failure: $(cat "$test_dir/stderr")"
  [[ ! -e out5 && ! -e out6 ]] || fail "SIG$signal to the $target: the last batch ran"
done

# Under nohup a SIGHUP to the script changes nothing: it stays ignored and
# the job runs to its end.
rm -f out?
run_status status "$scripts/stop_run.py" HUP leader tessick nohup "$batch" -n 2 "${pairs[@]}"
((status == 0)) || fail "SIGHUP to the script under nohup: status $status, not 0: $(cat "$test_dir/stderr")"
expect_in "$test_dir/stdout" "korvane-batch: all 3 batches done"
same_as_lintvale "$bin/lintvale" "$stops" "${pairs[@]}"

# Under nohup a SIGHUP to the whole group changes nothing: the job runs to
# its end. That needs a korvane that keeps an ignored SIGHUP ignored too.
rm -f out?
run_status status "$scripts/stop_run.py" HUP group tessick nohup "$bin/korvane" in1 out1
if ((status == 0)); then
  run_status status "$scripts/stop_run.py" HUP group tessick nohup "$batch" -n 2 "${pairs[@]}"
  ((status == 0)) || fail "SIGHUP under nohup: status $status, not 0: $(cat "$test_dir/stderr")"
  expect_in "$test_dir/stdout" "korvane-batch: all 3 batches done"
  same_as_lintvale "$bin/lintvale" "$stops" "${pairs[@]}"
else
  echo "SKIP: SIGHUP under nohup: korvane itself stops on an ignored SIGHUP (status $status)"
fi

# The merged reports, from a stand-in korvane that writes korvane's layout:
# three batches, names with a comma, quotes, a blank and a line break, a
# failed file and a batch that leaves no report (its files are failed in
# the merge). -q and -p reach every batch's korvane; with -q the script
# says nothing on standard output, without it one summary for the job.
fake=$test_dir/fake
mkdir -p "$fake/bin" "$fake/work"
cp -R "$batch" "$bin/korvane_batch" "$fake/bin/"
cp "$scripts/fake_korvane.py" "$fake/bin/korvane"
cd "$fake/work"
cp "$work/in one" 'a, "b"'
cp "$work/it's" $'new\nline'
cp "$work/in one" c
report_pairs=('a, "b"' 'o 1' $'new\nline' o2 missing o3 c 'o,4' crash o5 c o6)
printf '%s\0' "${report_pairs[@]}" >pairs
export FAKE_KORVANE_LOG=$fake/argv
for quiet in -q ""; do
  rm -f "$FAKE_KORVANE_LOG" r.json r.csv
  run_status status "$fake/bin/korvane-batch" $quiet -p --raw -n 2 --json r.json --csv=r.csv -- "${report_pairs[@]}"
  ((status == 1)) || fail "merged reports ${quiet}: status $status, not 1: $(cat "$test_dir/stderr")"
  python3 "$scripts/check_report.py" r.json r.csv pairs done,done,failed,done,failed,failed ||
    fail "merged reports ${quiet}: $(cat r.json)"
  # The two batches that reported: their processor time summed, the larger
  # peak (2 files of 1 MB each), the job's own status and command line.
  python3 -c '
import json, sys
r = json.load(open("r.json"))
got = (r["user_cpu_seconds"], r["system_cpu_seconds"], r["peak_memory_bytes"], r["exit_status"], r["started_at"])
assert got == (0.5, 0.25, 2000000, 1, "2026-01-01T00:00:00Z"), got
assert r["command_line"] == sys.argv[1:], r["command_line"]
assert r["machine"]["host"] == "fakehost" and r["settings"]["complexity"] == 9, r
' "$fake/bin/korvane-batch" $quiet -p --raw -n 2 --json r.json --csv=r.csv -- "${report_pairs[@]}" ||
    fail "merged run figures ${quiet}: $(cat r.json)"
  (($(grep -c -- '"-p"' "$FAKE_KORVANE_LOG") == 3)) || fail "-p not passed on to every batch: $(cat "$FAKE_KORVANE_LOG")"
  (($(grep -c -- '"--raw"' "$FAKE_KORVANE_LOG") == 3)) || fail "--raw not passed on to every batch: $(cat "$FAKE_KORVANE_LOG")"
  if [[ -n $quiet ]]; then
    [[ ! -s $test_dir/stdout ]] || fail "-q: standard output not empty: $(cat "$test_dir/stdout")"
    (($(grep -c -- '"-q"' "$FAKE_KORVANE_LOG") == 3)) || fail "-q not passed on to every batch: $(cat "$FAKE_KORVANE_LOG")"
  else
    grep -q '^korvane-batch: 3 files done, 3 failed in [0-9.]* s: [0-9.]* × real time$' "$test_dir/stdout" ||
      fail "no summary of the job: $(cat "$test_dir/stdout")"
  fi
done
unset FAKE_KORVANE_LOG

# A job none of whose batches left a report (korvane failed before it wrote
# one): the report still holds the job's own fields (its start, command line
# and status) and what the korvane it runs says on this machine, here the
# stand-in's settings, machine, libopus and CSV columns.
unreported=(crash u1 crash u2)
printf '%s\0' "${unreported[@]}" >unreported_pairs
rm -f r.json r.csv
run_status status "$fake/bin/korvane-batch" -q -n 1 --json r.json --csv r.csv -- "${unreported[@]}"
((status == 1)) || fail "no batch's report: status $status, not 1: $(cat "$test_dir/stderr")"
python3 "$scripts/check_report.py" r.json r.csv unreported_pairs failed,failed 1 unreported ||
  fail "no batch's report: $(cat r.json r.csv)"
python3 -c '
import json, sys
r = json.load(open("r.json"))
assert r["command_line"] == sys.argv[1:], r["command_line"]
assert (r["libopus"], r["machine"]["host"], r["settings"]["complexity"]) == ("libopus 1.3.1", "fakehost", 9), r
' "$fake/bin/korvane-batch" -q -n 1 --json r.json --csv r.csv -- "${unreported[@]}" ||
  fail "no batch's report: not the job's or korvane's own fields: $(cat r.json)"

# The same through the real korvane, when it writes reports.
if "$bin/korvane" --help 2>/dev/null | grep -q -- --json; then
  cd "$work"
  rm -f r.json r.csv
  printf '%s\0' "${names[0]}" "${outputs[0]}" "${names[1]}" "${outputs[1]}" missing m.out "${names[2]}" "${outputs[2]}" \
    "${names[3]}" "${outputs[3]}" >pairs
  run_status status "$batch" -n 2 --json r.json --csv r.csv -- "${names[0]}" "${outputs[0]}" "${names[1]}" \
    "${outputs[1]}" missing m.out "${names[2]}" "${outputs[2]}" "${names[3]}" "${outputs[3]}"
  ((status == 1)) || fail "korvane's reports merged: status $status, not 1: $(cat "$test_dir/stderr")"
  python3 "$scripts/check_report.py" r.json r.csv pairs done,done,failed,done,done || fail "korvane's reports merged"
  same_as_lintvale "$bin/lintvale" "$work" "${names[0]}" "${outputs[0]}" "${names[1]}" "${outputs[1]}"
else
  echo "SKIP: korvane's own reports merged: $bin/korvane does not take --json yet"
fi
# Report paths that would destroy a file or hold the job up, refused before
# any batch runs (status 2, one line): an input or an output of any batch
# (also through a link, or an output not made yet), the other report, a
# FIFO, a file that is neither empty nor a report. Every file stays as it
# was. An earlier report, or an empty file, is written over.
paths_dir=$test_dir/report_paths
mkdir -p "$paths_dir"
cd "$paths_dir"
cp "$work/in one" x1.raw
cp "$work/it's" x2.raw
printf 'things to do\n' >notes.txt
: >empty
printf '{\n  "program": "korvane 1.0.0",\n  "files": []\n}\n' >old.json
ln -s x2.raw to-x2
ln -s x1.out to-out
mkfifo r.fifo
cases=(
  "cannot write report x1.raw: it would overwrite the input x1.raw|--json x1.raw x1.raw x1.out x2.raw x2.out"
  "cannot write report x1.raw: it exists and is not a report|--json x1.raw x2.raw x2.out"
  "cannot write report x1.out: it would overwrite the output x1.out|--csv x1.out x1.raw x1.out x2.raw x2.out"
  "cannot write report x2.out: it would overwrite the output sub/x2.out|--csv x2.out x1.raw x1.out x2.raw sub/x2.out"
  "cannot write report to-x2: it would overwrite the input x2.raw|--json to-x2 x1.raw x1.out x2.raw x2.out"
  "cannot write report to-out: it would overwrite the output x1.out|--json to-out x1.raw x1.out x2.raw x2.out"
  "cannot write report same: --json and --csv name the same file|--json same --csv same x1.raw x1.out x2.raw x2.out"
  "cannot write report r.fifo: not a regular file|--json r.fifo x1.raw x1.out x2.raw x2.out"
  "cannot write report notes.txt: it exists and is not a report|--csv notes.txt x1.raw x1.out x2.raw x2.out"
)
for entry in "${cases[@]}"; do
  read -r -a arguments <<<"${entry#*|}"
  run_status status "$batch" -q -n 1 "${arguments[@]}"
  ((status == 2)) || fail "${entry#*|}: status $status, not 2: $(cat "$test_dir/stderr")"
  expect_in "$test_dir/stderr" "korvane-batch: ${entry%%|*}"
  (($(wc -l <"$test_dir/stderr") == 1)) || fail "${entry#*|}: more than one line: $(cat "$test_dir/stderr")"
  [[ ! -e x1.out && ! -e x2.out && ! -e same ]] || fail "${entry#*|}: korvane ran"
  cmp -s x1.raw "$work/in one" && cmp -s x2.raw "$work/it's" || fail "${entry#*|}: an input was overwritten"
  [[ $(cat notes.txt) == "things to do" && -p r.fifo ]] || fail "${entry#*|}: a file was overwritten"
done
run_status status "$batch" -q -n 1 --json old.json --csv empty x1.raw x1.out x2.raw x2.out
((status == 0)) || fail "an earlier report and an empty file: status $status: $(cat "$test_dir/stderr")"
python3 -c 'import json, sys; assert len(json.load(open(sys.argv[1]))["files"]) == 2' old.json ||
  fail "an earlier report not written over: $(cat old.json)"
expect_in empty "x2.raw,x2.out,"
[[ -z $(find . -name '.*' -type f) ]] || fail "temporary reports left: $(find . -name '.*' -type f)"

# A report that becomes a FIFO while the job runs, and a stop then: the job
# ends (the report is made beside its path and renamed over it, never
# opened where it stands), and the report is whole.
rm -f x1.out x2.out r.json
for i in 1 2 3; do "$bin/make_sample_audio" "long$i" 60 "$i"; done
"$batch" -q -n 1 --json r.json long1 l1.out long2 l2.out long3 l3.out >/dev/null 2>"$test_dir/stderr" &
job=$!
# Only to end a hang: scaled as the suites' bounds are.
bound=$((SECONDS + 600 * ${KORVANE_TEST_TIME_SCALE:-1}))
while [[ ! -e l1.out ]] && ((SECONDS < bound)); do sleep 0.1; done
[[ -e l1.out ]] || { kill -KILL "$job"; fail "the first batch never ended (hang bound)"; }
mkfifo r.json
kill -TERM "$job"
bound=$((SECONDS + 600 * ${KORVANE_TEST_TIME_SCALE:-1}))
while kill -0 "$job" 2>/dev/null && ((SECONDS < bound)); do sleep 0.1; done
if kill -0 "$job" 2>/dev/null; then
  kill -KILL "$job"
  rm -f r.json
  fail "a stopped job hung on a FIFO at its report's path (hang bound)"
fi
status=0
wait "$job" || status=$?
((status == 143)) || fail "a stopped job: status $status, not 143: $(cat "$test_dir/stderr")"
[[ -f r.json ]] || fail "the report is not a regular file after the stop"
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' r.json || fail "the report after the stop: $(cat r.json)"

# Under a comma-decimal locale the report's numbers and the summary line are
# still the C locale's. The locale is made here, if the system can.
locales=$test_dir/locales
mkdir -p "$locales"
if ! localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" >/dev/null 2>&1; then
  echo "SKIP: numbers under a comma-decimal locale: localedef cannot make de_DE.UTF-8 here"
elif [[ $(LOCPATH=$locales LC_ALL=de_DE.UTF-8 locale decimal_point 2>/dev/null) != "," ]]; then
  echo "SKIP: numbers under a comma-decimal locale: the de_DE.UTF-8 made here has no decimal comma"
else
  rm -f x1.out x2.out r.json r.csv
  run_status status env LOCPATH="$locales" LC_ALL=de_DE.UTF-8 "$batch" -n 1 --json r.json --csv r.csv \
    x1.raw x1.out x2.raw x2.out
  ((status == 0)) || fail "under de_DE.UTF-8: status $status: $(cat "$test_dir/stderr")"
  python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); assert isinstance(r["wall_seconds"], float), r' r.json ||
    fail "under de_DE.UTF-8 the report is no JSON: $(cat r.json)"
  grep -q '^korvane-batch: 2 files done, 0 failed in [0-9]*\.[0-9][0-9] s: [0-9]*\.[0-9] × real time$' "$test_dir/stdout" ||
    fail "under de_DE.UTF-8 the summary line is not the C locale's: $(cat "$test_dir/stdout")"
  # A decimal comma would cut a figure into two columns.
  python3 -c 'import csv, re, sys
rows = list(csv.reader(open(sys.argv[1], newline="")))
assert all(len(r) == len(rows[0]) and all(re.fullmatch(r"[0-9]+\.[0-9]{6}", x) for x in r[4:7]) for r in rows[1:]), rows' r.csv ||
    fail "under de_DE.UTF-8 the CSV has decimal commas: $(cat r.csv)"
fi

# Names that are not UTF-8, from korvane's reports and from a batch that
# left none (the stand-in korvane ends without one for an input "crash"):
# the merged JSON and CSV are UTF-8, and every name comes back byte for
# byte by the reports' rule (a text holding "\\" or "\x" has its
# backslashes doubled and its stray bytes as \xHH).
cat >"$test_dir/utf8_check.py" <<'PY'
import csv, io, json, re, sys
def back(text):
    if "\\\\" not in text and "\\x" not in text:
        return text.encode("utf-8")
    out = b""
    for part in re.findall(r"\\\\|\\x[0-9a-f]{2}|[^\\]+|\\", text):
        if part == "\\\\": out += b"\\"
        elif part.startswith("\\x"): out += bytes([int(part[2:], 16)])
        else: out += part.encode("utf-8")
    return out
files = json.loads(open(sys.argv[1], "rb").read().decode("utf-8"))["files"]
rows = list(csv.reader(io.StringIO(open(sys.argv[2], "rb").read().decode("utf-8"), newline="")))[1:]
pairs = open(sys.argv[3], "rb").read().split(b"\0")[:-1]
assert len(files) == len(rows) == len(pairs) // 2, (files, rows)
for k, (f, row) in enumerate(zip(files, rows)):
    assert (f["input"], f["output"]) == (row[0], row[1]), (f, row)
    assert (back(f["input"]), back(f["output"])) == (pairs[2 * k], pairs[2 * k + 1]), (f, pairs[2 * k])
assert ",".join(f["status"] for f in files) == sys.argv[4], files
PY
cd "$paths_dir"
cp x1.raw $'bad\xff\xfename.raw'
cp x1.raw 'looks\xffescaped.raw'
utf8_pairs=($'bad\xff\xfename.raw' $'o\xff.out' 'looks\xffescaped.raw' 'o\2.out' $'gone\xc3.raw' 'o3.out')
printf '%s\0' "${utf8_pairs[@]}" >utf8_pairs
rm -f r.json r.csv
run_status status "$batch" -q -n 2 --json r.json --csv r.csv -- "${utf8_pairs[@]}"
((status == 1)) || fail "names that are not UTF-8: status $status, not 1: $(cat "$test_dir/stderr")"
python3 "$test_dir/utf8_check.py" r.json r.csv utf8_pairs done,done,failed ||
  fail "names that are not UTF-8 from korvane: $(cat r.json)"
cd "$fake/work"
cp c $'bad\xff\xfename.raw'
utf8_pairs=(crash $'o\xff.out' $'bad\xff\xfename.raw' 'o\\2.out' c 'back\slash.out')
printf '%s\0' "${utf8_pairs[@]}" >utf8_pairs
rm -f r.json r.csv
run_status status "$fake/bin/korvane-batch" -q -n 2 --json r.json --csv r.csv -- "${utf8_pairs[@]}"
((status == 1)) || fail "names that are not UTF-8 in a batch without a report: status $status, not 1: $(cat "$test_dir/stderr")"
python3 "$test_dir/utf8_check.py" r.json r.csv utf8_pairs failed,failed,done ||
  fail "names that are not UTF-8 in a batch without a report: $(cat r.json)"
grep -qF '"output": "o\\\\\\\\2.out"' r.json || fail "a backslash pair not doubled: $(cat r.json)"

# The run fields of korvane's newer reports and fields no merge knows, from
# the stand-in: the earliest start, the processor times summed, the largest
# peak, the job's own command line and status, the first batch's settings,
# machine and unknown fields, no port base; per-file fields as written, null
# for a batch without a report. The layout stays mergeable: each run field on
# a line, each file on one; the CSV's run columns are the job's on every record.
cat >"$test_dir/run_fields_check.py" <<'PY'
import csv, json, re, sys
text = open(sys.argv[1], encoding="utf-8").read()
report = json.loads(text)
pairs = open(sys.argv[3], "rb").read().decode().split("\0")[:-1]
lines = text.split("\n")
files_at = lines.index('  "files": [')
assert lines[0] == "{" and all(re.fullmatch(r'  "[a-z_]+": .*,', l) for l in lines[1:files_at]), lines[:files_at]
assert all(re.fullmatch(r"    \{.*\},?", l) for l in lines[files_at + 1:-3]) and lines[-3:] == ["  ]", "}", ""], lines
assert len(lines[files_at + 1:-3]) == 6, lines
expected = {"started_at": "2026-12-25T10:00:28Z", "exit_status": 1, "user_cpu_seconds": 0.75,
            "system_cpu_seconds": 0.25, "peak_memory_bytes": 5000, "settings": {"bitrate": 64001, "vbr": "cvbr"},
            "machine": {"cpu_model": "fake", "host": "host 1"}, "unknown_field": 1, "files_done": 3, "files_failed": 3}
for key, value in expected.items():
    assert report[key] == value, (key, report[key], value)
assert "port_base" not in report, report
assert re.search(r'"user_cpu_seconds": 0\.750000,', text), text
command = report["command_line"]
assert command[0].endswith("korvane-batch") and command[1:] == sys.argv[4].split(" ") + ["--"] + pairs, command
assert [f["status"] for f in report["files"]] == ["done", "done", "done", "failed", "failed", "failed"]
assert text.count('"bitrate_bps": 26749.50') == 4, text
assert all(f["bitrate_bps"] is None and f["realtime_factor"] is None for f in report["files"][4:]), report
rows = list(csv.DictReader(open(sys.argv[2], newline="", encoding="utf-8")))
assert [r["input"] for r in rows] == pairs[0::2], rows
for r in rows:
    assert (r["started_at"], r["exit_status"], r["peak_memory_bytes"]) == ("2026-12-25T10:00:28Z", "1", "5000"), r
    assert json.loads(r["command_line"]) == command, r
assert [r["host"] for r in rows] == ["host 1", "host 1", "host 2", "host 2", "host 1", "host 1"], rows
assert [r["bitrate"] for r in rows] == ["64001", "64001", "64002", "64002", "64001", "64001"], rows
assert [r["bitrate_bps"] for r in rows] == ["26749.50"] * 4 + [""] * 2, rows
PY
cd "$fake/work"
fields_pairs=('a, "b"' f1 c f2 c f3 missing f4 crash f5 c f6)
printf '%s\0' "${fields_pairs[@]}" >fields_pairs
rm -f r.json r.csv
run_status status env FAKE_KORVANE_RUN_FIELDS=1 "$fake/bin/korvane-batch" -q -n 2 --json r.json --csv r.csv -- \
  "${fields_pairs[@]}"
((status == 1)) || fail "newer run fields: status $status, not 1: $(cat "$test_dir/stderr")"
python3 "$test_dir/run_fields_check.py" r.json r.csv fields_pairs "-q -n 2 --json r.json --csv r.csv" ||
  fail "newer run fields merged: $(cat r.json r.csv)"

echo "korvane-batch on one host: all cases passed"
