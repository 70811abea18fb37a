# shellcheck shell=bash
# Shared by the tests written in bash: a failure ends the test with one line,
# every test works in a temporary directory of its own, and outputs are held
# against what lintvale writes for the same inputs.
set -euo pipefail

# fail WHY: ends the test as failed.
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# A directory for the test, removed when it ends; blanks in its name keep
# every path in the tests quoted.
test_dir=$(mktemp -d "${TMPDIR:-/tmp}/korvane test.XXXXXX")
trap 'rm -rf -- "$test_dir"' EXIT

# run_status VAR COMMAND...: runs COMMAND, stores its exit status in VAR;
# its standard output goes to $test_dir/stdout, its standard error to
# $test_dir/stderr.
run_status() {
  local -n status_var=$1
  shift
  status_var=0
  "$@" >"$test_dir/stdout" 2>"$test_dir/stderr" || status_var=$?
}

# expect_in FILE TEXT: FILE holds TEXT as a fixed string.
expect_in() {
  grep -qF -- "$2" "$1" || fail "$(basename "$1") lacks \"$2\"; it holds: $(head -c 2000 "$1")"
}

# same_as_lintvale LINTVALE DIR PAIR...: lintvale, run in a directory of its
# own on the same inputs (PAIR paths relative to DIR), writes the same bytes
# as the outputs found in DIR.
same_as_lintvale() {
  local lintvale=$1 dir=$2
  shift 2
  local -a pairs=("$@") absolute=()
  local i name reference
  for ((i = 0; i < ${#pairs[@]}; i += 2)); do absolute+=("$dir/${pairs[i]}" "${pairs[i + 1]}"); done
  reference=$(mktemp -d "$test_dir/lintvale.XXXXXX")
  (cd "$reference" && "$lintvale" "${absolute[@]}" >/dev/null) || fail "lintvale failed on the reference run"
  for ((i = 1; i < ${#pairs[@]}; i += 2)); do
    name=${pairs[i]##*/}
    [[ -f $dir/$name ]] || fail "output $name missing"
    cmp -s -- "$reference/$name" "$dir/$name" || fail "output $name differs from lintvale's"
  done
}
