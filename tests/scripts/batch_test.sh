#!/bin/bash
# korvane-batch on this host: pairs from arguments and from a list file, with
# awkward names, in batches of a given size and of the default 128; a failing
# batch among good ones; command lines it must refuse before any korvane runs.
# Usage: batch_test.sh BIN_DIR (the build tree's bin directory).
source "$(dirname "$0")/lib.sh"
bin=$1
batch=$bin/korvane-batch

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
cases=(
  "odd number of paths (3): every input needs an output|a a.out a"
  "no input/output pairs given|-n 2"
  "batch size 0: not a whole number from 1 to 128|-n 0 a a.out"
  "batch size 129: not a whole number from 1 to 128|--batch-size 129 a a.out"
  "batch size 2x: not a whole number from 1 to 128|-n 2x a a.out"
  "list no_tab line 1: not an input and an output separated by one TAB|--list no_tab"
  "list two_tabs line 1: not an input and an output separated by one TAB|--list two_tabs"
  "cannot read list absent: no such readable file|--list absent"
  "--joblog, --resume-failed and --ssh go with --hosts|--resume-failed a a.out"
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
echo "korvane-batch on one host: all cases passed"
