#!/bin/bash
# What `cmake --install` and `cpack -G DEB` make of a build tree.
# Usage: install_test.sh install BUILD_DIR CMAKE: installed into a DESTDIR
#   under /usr/local: the programs in bin, the workers in lib/korvane and not
#   in bin, a man page for each that man renders (with [options] in its
#   SYNOPSIS, EXAMPLES of the three programs' own, a SEE ALSO of the other
#   pages and the README they point to installed), the README and the docs/
#   it links to; korvane and korvane-batch, run from another
#   working directory, find the workers there and write what lintvale
#   writes; each program's bash completion, sourced, completes its options
#   (read from its own --help), an option's value and a path. `make install`
#   installs the same files.
# Usage: install_test.sh package BUILD_DIR CPACK: the Debian package holds the
#   same files under /usr, depends on libopus0, libsndfile1, libsoxr0 and
#   libogg0 by the libraries' own dependencies, and lintian finds no error and no warning in it.
source "$(dirname "$0")/lib.sh"
mode=$1
build=$2
tool=$3
readonly programs="korvane korvane-batch lintvale"
readonly workers="mirrel tessick"
# korvane-batch's package, which the command finds in share/korvane.
readonly batch_modules="__init__ cli finish hosts job jobdir korvane local main merge output pairs reports slurm
  slurm_task stops"
# The documents the README links to, installed beside it.
readonly docs="design performance testing"
# Every file the install and the package hold, below the prefix.
expected_files() {
  local p
  for p in $programs; do echo "bin/$p"; done
  for p in $workers; do echo "lib/korvane/$p"; done
  for p in $batch_modules; do echo "share/korvane/korvane_batch/$p.py"; done
  for p in $programs $workers; do echo "share/man/man1/$p.1.gz"; done
  for p in $programs; do echo "share/bash-completion/completions/$p"; done
  echo share/doc/korvane/changelog.gz
  echo share/doc/korvane/copyright
  echo share/doc/korvane/README.md.gz
  for d in $docs; do echo "share/doc/korvane/docs/$d.md.gz"; done
}
readonly source_tree=$(cd "$(dirname "$0")/../.." && pwd)

# section PAGE NAME: the text of section NAME of the rendered man page PAGE.
section() {
  MANWIDTH=200 man -l "$1" 2>/dev/null | awk -v name="$2" '$0 == name {inside = 1; next} /^[A-Z]/ {inside = 0} inside'
}

case $mode in
  install)
    DESTDIR="$test_dir/dest" "$tool" --install "$build" --prefix /usr/local >"$test_dir/install.log" ||
      fail "cmake --install failed: $(cat "$test_dir/install.log")"
    prefix=$test_dir/dest/usr/local
    installed=$prefix/bin
    listed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
    expected=$(expected_files | sort | tr '\n' ' ')
    [[ $listed == "$expected" ]] || fail "installed: $listed, not $expected"
    for p in $programs; do [[ -x $installed/$p ]] || fail "$p not installed in $installed"; done
    for p in $workers; do [[ -x $prefix/lib/korvane/$p ]] || fail "$p not installed in $prefix/lib/korvane"; done
    for p in $programs $workers; do
      page=$prefix/share/man/man1/$p.1.gz
      rendered=$(MANWIDTH=80 man -l "$page" 2>"$test_dir/man.err") || fail "man -l $p.1.gz failed: $(cat "$test_dir/man.err")"
      [[ ! -s $test_dir/man.err ]] || fail "man -l $p.1.gz: $(cat "$test_dir/man.err")"
      [[ $rendered == *NAME*"$p "* ]] || fail "the man page of $p does not name it: $(head -c 300 <<<"$rendered")"
    done
    expect_in <(MANWIDTH=200 man -l "$prefix/share/man/man1/korvane.1.gz" 2>/dev/null) "in the working directory"
    for p in korvane lintvale korvane-batch; do
      page=$prefix/share/man/man1/$p.1.gz
      synopsis=$(section "$page" SYNOPSIS)
      [[ $synopsis == *"$p [options] "* ]] || fail "the SYNOPSIS of $p(1) shows no [options]: $synopsis"
      see_also=$(section "$page" "SEE ALSO" | tr -s ' \n' ' ')
      for other in $programs $workers; do
        if [[ $other == "$p" ]]; then
          [[ $see_also != *" $other(1)"* && $see_also != "$other(1)"* ]] || fail "$p(1)'s SEE ALSO lists itself: $see_also"
        else
          [[ $see_also == *"$other(1)"* ]] || fail "$p(1)'s SEE ALSO does not list $other(1): $see_also"
        fi
      done
      [[ $see_also == *"share/doc/korvane/README.md.gz"* ]] || fail "$p(1) does not say where the README is: $see_also"
      # EXAMPLES between the options and SEE ALSO, each a command line of the program.
      examples=$(section "$page" EXAMPLES)
      case $p in
        korvane) wanted=("korvane --bitrate 96k take1.wav take1.opus" "korvane -q --json run.json --csv run.csv "
          "korvane --application voip --loss 10:7 " "korvane --keep-paths ") ;;
        lintvale) wanted=("lintvale --bitrate 96k take1.wav take1.opus" "lintvale --loss 2.5 --json lossy.json ") ;;
        korvane-batch) wanted=("korvane-batch --list pairs.tsv --json job.json" "korvane-batch -n 32 -p "
          "korvane-batch --hosts node1,node2 ") ;;
      esac
      for example in "${wanted[@]}"; do
        [[ $examples == *"$example"* ]] || fail "$p(1)'s EXAMPLES do not show \"$example\": $examples"
      done
      order=$(MANWIDTH=200 man -l "$page" 2>/dev/null | grep -E '^(OPTIONS|EXAMPLES|SEE ALSO)$' | tr '\n' ,)
      [[ $order == *"EXAMPLES,SEE ALSO,"* ]] || fail "$p(1)'s sections: $order"
      [[ $see_also != *"source tree"* ]] || fail "$p(1) points to the source tree: $see_also"
    done
    # Each option of korvane-batch(1) on a line of its own, its text below it.
    options=$(section "$prefix/share/man/man1/korvane-batch.1.gz" DESCRIPTION)
    grep -qx ' *--resume-failed' <<<"$options" || fail "korvane-batch(1)'s --resume-failed entry: $(grep -A2 -- --resume-failed <<<"$options")"
    # The completion as bash-completion loads it, driven as readline would.
    [[ -f /usr/share/bash-completion/bash_completion ]] ||
      fail "bash-completion is missing (scripts/install-deps installs it)"
    mkdir -p "$test_dir/complete"
    touch "$test_dir/complete/take one.wav" "$test_dir/complete/take two.flac" "$test_dir/complete/other.raw"
    completed=$(cd "$test_dir/complete" && PATH=$installed:$PATH bash -c '
      source /usr/share/bash-completion/bash_completion
      for p in korvane lintvale korvane-batch; do source "$1/share/bash-completion/completions/$p"; done
      complete -p korvane lintvale korvane-batch | sed "s/^/complete: /"
      try() {
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()
        _korvane "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s => %s\n" "$*" "$(printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" "|")"
      }
      try korvane --pip
      try lintvale --al
      try korvane-batch --resume
      try korvane-batch --s
      try korvane --to f
      try korvane --port-base a
      try lintvale --application v
      try korvane -q take
      try lintvale --json oth
      try korvane -- --' bash "$prefix" 2>&1)
    for line in "complete: complete -F _korvane korvane" "complete: complete -F _korvane lintvale" \
      "complete: complete -F _korvane korvane-batch" "korvane --pip => --pipeline|" "lintvale --al => --align|" \
      "korvane-batch --resume => --resume-failed|" "korvane-batch --s => --sbatch|--slurm|--ssh|" "korvane --to f => flac|" "korvane --port-base a => auto|" "lintvale --application v => voip|" \
      "korvane -q take => take one.wav|take two.flac|" "lintvale --json oth => other.raw|" "korvane -- -- => |"; do
      grep -qxF -- "$line" <<<"$completed" || fail "completion: no line \"$line\" in: $(tr "\n" ";" <<<"$completed")"
    done
    zcat "$prefix/share/doc/korvane/README.md.gz" | cmp -s - "$source_tree/README.md" ||
      fail "the installed README is not the source tree's"
    for d in $docs; do
      zcat "$prefix/share/doc/korvane/docs/$d.md.gz" | cmp -s - "$source_tree/docs/$d.md" ||
        fail "the installed docs/$d.md is not the source tree's"
    done
    # `make install`, from an install tree already built (this one).
    make -s -C "$source_tree" install DIST="$build" PREFIX=/usr/local DESTDIR="$test_dir/make-dest" \
      >"$test_dir/make.log" 2>&1 || fail "make install failed: $(tail -n 20 "$test_dir/make.log")"
    listed=$(cd "$test_dir/make-dest/usr/local" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
    [[ $listed == "$expected" ]] || fail "make install installed $listed, not $expected"
    run="$test_dir/somewhere else"
    mkdir -p "$run"
    cd "$run"
    "$build/bin/make_sample_audio" a.raw 3 1
    "$build/bin/make_sample_audio" "b c.raw" 2 2
    run_status status "$installed/korvane" a.raw a.out "b c.raw" "b c.out"
    ((status == 0)) || fail "installed korvane: status $status: $(cat "$test_dir/stdout")"
    same_as_lintvale "$installed/lintvale" "$run" a.raw a.out "b c.raw" "b c.out"
    rm a.out "b c.out"
    run_status status "$installed/korvane-batch" -n 1 a.raw a.out "b c.raw" "b c.out"
    ((status == 0)) || fail "installed korvane-batch: status $status: $(cat "$test_dir/stderr")"
    same_as_lintvale "$installed/lintvale" "$run" a.raw a.out "b c.raw" "b c.out"
    ;;
  package)
    "$tool" --config "$build/CPackConfig.cmake" -G DEB -B "$test_dir/package" >"$test_dir/cpack.log" ||
      fail "cpack -G DEB failed: $(cat "$test_dir/cpack.log")"
    debs=("$test_dir"/package/*.deb)
    ((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "cpack made no single .deb: $(ls "$test_dir/package")"
    listed=$(dpkg-deb -c "${debs[0]}" | awk '$1 !~ /^d/ {print $NF}' | sort | tr '\n' ' ')
    expected=$(expected_files | sed 's|^|./usr/|' | sort | tr '\n' ' ')
    [[ $listed == "$expected" ]] || fail "the package holds $listed, not $expected"
    depends=$(dpkg-deb -f "${debs[0]}" Depends)
    for library in libopus0 libsndfile1 libsoxr0 libogg0; do
      [[ $depends == *"$library"* ]] || fail "the package does not depend on $library: $depends"
    done
    [[ $(dpkg-deb -f "${debs[0]}" Package) == korvane ]] || fail "the package is not named korvane"
    command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps installs it)"
    # Tags above info are errors (E:) and warnings (W:); root is told it should not run lintian.
    lintian --tag-display-limit 0 "${debs[0]}" >"$test_dir/lintian.log" 2>"$test_dir/lintian.err" || true
    if grep -E '^[EW]: ' "$test_dir/lintian.log" >"$test_dir/lintian.bad"; then
      fail "lintian: $(cat "$test_dir/lintian.bad")"
    fi
    if grep -v 'running with root privileges is not recommended' "$test_dir/lintian.err" | grep -q .; then
      fail "lintian did not run: $(cat "$test_dir/lintian.err")"
    fi
    ;;
  *) fail "unknown mode $mode" ;;
esac
echo "install_test $mode: passed"
