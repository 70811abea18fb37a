#!/usr/bin/env python3
"""bench/run's plot at the end of a benchmark, with gnuplot missing, failing or
there: one line on standard error says when the plot is skipped and why;
the plot is drawn when gnuplot draws it. Each case runs bench/run's own
plot step in a process of its own, with a PATH of the case's."""
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "run")

# Loads bench/run as a module, points its output at argv[2] and runs its plot
# step on one row of figures; the exit status says whether it drew.
DRIVER = """
import importlib.machinery, importlib.util, os, sys
loader = importlib.machinery.SourceFileLoader("bench_run", sys.argv[1])
spec = importlib.util.spec_from_loader("bench_run", loader)
bench = importlib.util.module_from_spec(spec)
loader.exec_module(bench)
bench.OUT = sys.argv[2]
row = {"set": "raw", "mode": "file", "load": 0, "files": 4, "lintvale_s": 4.0, "korvane_s": 1.0,
       "korvane_p_s": 0.9, "ceiling_s": 1.1, "ffmpeg_s": 1.5}
sys.exit(0 if bench.plot_or_tell([row], 4, os.path.join(sys.argv[2], "speedup.png")) else 1)
"""


class plot_step(unittest.TestCase):
    def run_plot(self, gnuplot):
        """The plot step with PATH holding only gnuplot's script (None: no gnuplot): (status, stderr, drawn)."""
        with tempfile.TemporaryDirectory() as work:
            bin_dir = os.path.join(work, "bin")
            os.mkdir(bin_dir)
            if gnuplot is not None:
                path = os.path.join(bin_dir, "gnuplot")
                with open(path, "w") as f:
                    f.write("#!/bin/sh\n" + gnuplot)
                os.chmod(path, 0o755)
            done = subprocess.run([sys.executable, "-c", DRIVER, BENCH, work], env={"PATH": bin_dir},
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            return done.returncode, done.stderr.decode(), os.path.exists(os.path.join(work, "speedup.png"))

    def test_a_missing_gnuplot_is_told_in_one_line(self):
        self.assertEqual(self.run_plot(None), (
            1, "bench: speedup.png skipped: gnuplot is not installed (scripts/install-deps bench installs "
               "gnuplot-nox)\n", False))

    def test_a_failing_gnuplot_is_told_in_one_line(self):
        self.assertEqual(self.run_plot("while read -r line; do :; done\nexit 3\n"),
                         (1, "bench: speedup.png skipped: gnuplot failed with status 3\n", False))

    def test_a_gnuplot_that_draws_leaves_its_plot_and_no_line(self):
        # Makes the file the script's "set output" names, as gnuplot does, with the shell's builtins alone.
        draws = ("while IFS= read -r line; do\n"
                 "  case $line in \"set output '\"*) out=${line#\"set output '\"}; : >\"${out%\"'\"}\";; esac\n"
                 "done\n")
        self.assertEqual(self.run_plot(draws), (0, "", True))


if __name__ == "__main__":
    unittest.main()
