#!/bin/bash
# What `cmake --install` and `cpack -G DEB` make of a build tree.
# Usage: install_test.sh install BUILD_DIR CMAKE: installed into a DESTDIR
#   under /usr/local, korvane and korvane-batch, run from another working
#   directory, write what lintvale writes.
# Usage: install_test.sh package BUILD_DIR CPACK: the Debian package holds the
#   five programs in /usr/bin and depends on libopus0.
source "$(dirname "$0")/lib.sh"
mode=$1
build=$2
tool=$3
readonly programs="korvane korvane-batch lintvale mirrel tessick"

case $mode in
  install)
    DESTDIR="$test_dir/dest" "$tool" --install "$build" --prefix /usr/local >"$test_dir/install.log" ||
      fail "cmake --install failed: $(cat "$test_dir/install.log")"
    installed=$test_dir/dest/usr/local/bin
    for p in $programs; do [[ -x $installed/$p ]] || fail "$p not installed in $installed"; done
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
    expected=$(for p in $programs; do echo "./usr/bin/$p"; done | sort | tr '\n' ' ')
    [[ $listed == "$expected" ]] || fail "the package holds $listed, not $expected"
    [[ $(dpkg-deb -f "${debs[0]}" Depends) == *libopus0* ]] || fail "the package does not depend on libopus0"
    [[ $(dpkg-deb -f "${debs[0]}" Package) == korvane ]] || fail "the package is not named korvane"
    ;;
  *) fail "unknown mode $mode" ;;
esac
echo "install_test $mode: passed"
