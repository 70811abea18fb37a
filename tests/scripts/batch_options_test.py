#!/usr/bin/env python3
"""korvane-batch's command line, as a user gives it: every option in each
spelling it takes (the value as the next word or joined, a long name whole,
with "=" or shortened, short options bundled) does what the option says, as
the batches' korvane runs, the job's lines and its reports show; and every
refusal is its one exact line on standard error, status 2, no batch run.
The korvane beside the command is a stand-in (fake_korvane.py) that logs
its arguments. Usage: batch_options_test.py [BIN_DIR] [unittest options]."""
import os
import re
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
import batch_fixture as bf  # noqa: E402

SOURCE = bf.command_dir()
PAIRS = [p for i in range(10) for p in (f"a{i}", f"o{i}")]
USAGE = "Usage: korvane-batch [options] [--] [input1 output1 input2 output2 ...]"


def pairs_of(first, last):
    """The paths of pairs first to last (counted from 1)."""
    return PAIRS[2 * (first - 1):2 * last]


def batches(size, count=10):
    """The pairs of each batch of count pairs, size a batch: [(first, last), ...]."""
    return [(k, min(k + size - 1, count)) for k in range(1, count + 1, size)]


def without_reports(run):
    """A korvane run's arguments with each report option's path cut to its last component."""
    out = list(run)
    for i, word in enumerate(out[:-1]):
        if word in ("--json", "--csv") and i + 1 < len(out):
            out[i + 1] = os.path.basename(out[i + 1])
    return out


class option_forms(unittest.TestCase):
    def setUp(self):
        self.f = bf.make_fixture(self, SOURCE)
        for i in range(10):
            bf.write(self.f, f"a{i}", b"\1" * 11520)
        bf.write(self.f, "pairs.list", "".join(f"a{i}\to{i}\n" for i in range(10)))
        bf.write(self.f, "first.list", "a0\to0\na1\to1\n")

    def expect_job(self, args, size=128, korvane_options=(), quiet=False, reports=(), stdin=b""):
        """args run the ten pairs in batches of size, each korvane with
        korvane_options, and write the reports named."""
        status, out, err = bf.run_batch(self.f, args, stdin=stdin)
        self.assertEqual((status, err), (0, ""), args)
        wanted = []
        for first, last in batches(size):
            k = (first - 1) // size + 1
            wanted.append([*korvane_options, "--json", f"{k}.json", "--", *pairs_of(first, last)])
        self.assertEqual([without_reports(r) for r in bf.korvane_runs(self.f)], wanted, args)
        own = [line for line in out.splitlines() if line.startswith("korvane-batch: ")]
        if quiet:
            self.assertEqual(own, [], args)
        else:
            count = len(wanted)
            told = [f"korvane-batch: batch {(a - 1) // size + 1} of {count} (pairs {a}-{b})" for a, b in batches(size)]
            self.assertEqual(own[:-2], told, args)
            self.assertRegex(own[-2], r"^korvane-batch: 10 files done, 0 failed in [0-9]+\.[0-9]{2} s: "
                                      r"[0-9]+\.[0-9] × real time$")
            self.assertEqual(own[-1], f"korvane-batch: all {count} batches done", args)
        for name in reports:
            self.assertTrue(os.path.isfile(os.path.join(self.f.work, name)), (args, name))
        os.unlink(self.f.log)

    def test_the_batch_size_in_each_spelling(self):
        for args in (["-n", "8"], ["-n8"], ["--batch-size=8"], ["--batch-size", "8"], ["--batch=8"],
                     ["--b", "8"], ["-n", "008"]):
            self.expect_job([*args, *PAIRS], size=8)
        self.expect_job(["-n", "0128", *PAIRS], size=128)
        self.expect_job(["-qn8", *PAIRS], size=8, korvane_options=["-q"], quiet=True)
        self.expect_job(["-qn", "8", *PAIRS], size=8, korvane_options=["-q"], quiet=True)
        self.expect_job(["-pn3", *PAIRS], size=3, korvane_options=["-p"])

    def test_the_list_in_each_spelling(self):
        for args in (["-l", "pairs.list"], ["-lpairs.list"], ["--list=pairs.list"], ["--list", "pairs.list"],
                     ["--li", "pairs.list"]):
            self.expect_job(["-n", "4", *args], size=4)
        self.expect_job(["-n4", "-l", "-"], size=4, stdin=bf.read(self.f, "pairs.list"))
        self.expect_job(["-qlpairs.list"], korvane_options=["-q"], quiet=True)
        # Windows line ends and a byte-order mark are taken off, not made part of the names.
        bf.write(self.f, "crlf.list", b"\xef\xbb\xbf" + b"".join(b"a%d\to%d\r\n" % (i, i) for i in range(10)))
        self.expect_job(["-n", "4", "--list", "crlf.list"], size=4)
        # A list's pairs come before the arguments', -- or not.
        self.expect_job(["-n", "5", "-l", "first.list", "--", *PAIRS[4:]], size=5)
        self.expect_job(["-n", "5", "--list=first.list", *PAIRS[4:]], size=5)

    def test_the_flags_in_each_spelling_reach_every_korvane(self):
        for args in (["-q"], ["--quiet"], ["--qu"], ["--q"]):
            self.expect_job(["-n", "6", *args, *PAIRS], size=6, korvane_options=["-q"], quiet=True)
        for args in (["-p"], ["--pipeline"], ["--pip"], ["--p"]):
            self.expect_job(["-n", "6", *args, *PAIRS], size=6, korvane_options=["-p"])
        for args in (["--raw"], ["--ra"]):
            self.expect_job(["-n", "6", *args, *PAIRS], size=6, korvane_options=["--raw"])
        # In korvane's order whatever the command line's: -q, -p, --raw.
        for args in (["-qp", "--raw"], ["--raw", "-pq"], ["-p", "--raw", "-q"]):
            self.expect_job([*args, *PAIRS], korvane_options=["-q", "-p", "--raw"], quiet=True)

    def test_the_reports_in_each_spelling(self):
        for args, names in ((["--json", "r.json"], ["r.json"]), (["--json=r.json"], ["r.json"]),
                            (["--js", "r.json"], ["r.json"]), (["--json", "-r.json"], ["-r.json"]),
                            (["--csv", "r.csv"], ["r.csv"]), (["--csv=r.csv"], ["r.csv"]),
                            (["--cs=r.csv", "--json", "r.json"], ["r.csv", "r.json"])):
            for name in names:
                if os.path.exists(os.path.join(self.f.work, name)):
                    os.unlink(os.path.join(self.f.work, name))
            status, out, err = bf.run_batch(self.f, ["-q", "-n", "5", *args, *PAIRS])
            self.assertEqual((status, out, err), (0, "", ""), args)
            runs = bf.korvane_runs(self.f)
            self.assertEqual(len(runs), 2, args)
            for run in runs:
                self.assertEqual("--csv" in run, any("csv" in n for n in names), (args, run))
            for name in names:
                self.assertTrue(os.path.isfile(os.path.join(self.f.work, name)), (args, name))
            os.unlink(self.f.log)

    def test_options_of_other_places_each_spelling_taken_as_that_option(self):
        # What the option took shows in the refusal that follows from it.
        cases = {
            "host h given twice: one korvane at a time per host": (
                ["-H", "h,h"], ["-Hh,h"], ["--hosts=h,h"], ["--hosts", "h,h"], ["--ho", "h,h"], ["-qH", "h,h"]),
            "--joblog and --resume-failed go with --hosts or --slurm": (
                ["--joblog", "j"], ["--joblog=j"], ["--jobl", "j"], ["--resume-failed"], ["--res"]),
            "--ssh goes with --hosts": (["--ssh", "rsh"], ["--ssh=rsh"], ["--ss", "rsh"], ["--ssh", "-x"]),
            "--hosts and --slurm go separately: the batches run on ssh hosts or on Slurm": (
                ["--slurm", "-H", "h"], ["--sl", "-Hh"]),
            "--sbatch goes with --slurm": (["--sbatch", "--time=5"], ["--sbatch=--time=5"], ["--sb", "-p x"]),
        }
        for line, spellings in cases.items():
            for args in spellings:
                self.assertEqual(bf.run_batch(self.f, [*args, *PAIRS]), (2, "", f"korvane-batch: {line}\n"), args)
        self.assertEqual(bf.korvane_runs(self.f), [])

    def test_help_in_each_spelling_ends_the_command_line(self):
        status, help_text, err = bf.run_batch(self.f, ["--help"])
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(help_text.startswith(USAGE + "\n"), help_text)
        self.assertIn("\n  -n, --batch-size N  pairs per korvane run, 1 to 128 (default 128)\n", help_text)
        self.assertIn("\n      --resume-failed\n                      run only the batches", help_text)
        for args in (["-h"], ["--he"], ["-qh"], ["-hn"], ["--help", "--frobnicate"], ["-n", "2", "-h", "x"],
                     ["--list=pairs.list", "--help", "a"]):
            self.assertEqual(bf.run_batch(self.f, args), (0, help_text, ""), args)
        self.assertEqual(bf.korvane_runs(self.f), [])

    def test_version_in_each_spelling(self):
        bf.write_program(os.path.join(self.f.bin, "korvane"),
                         "#!/bin/sh\n[ \"$1\" = --version ] && printf 'korvane 9.9.9\\nlibopus 1.3.1\\n'\n")
        python = subprocess.run(["/usr/bin/python3", "-c", "import sys; print(sys.version.split()[0])"],
                                stdout=subprocess.PIPE, check=True).stdout.decode().strip()
        with open(os.path.join(bf.HERE, "..", "..", "CMakeLists.txt")) as cmake:
            version = re.search(r"project\(korvane_suite VERSION ([0-9.]+)", cmake.read()).group(1)
        wanted = (f"korvane-batch {version} (Python {python})\nruns {self.f.bin}/korvane:\n"
                  "korvane 9.9.9\nlibopus 1.3.1\n")
        for args in (["-V"], ["--version"], ["--v"], ["--vers", "a"], ["-qV"], ["-Vn"]):
            self.assertEqual(bf.run_batch(self.f, args), (0, wanted, ""), args)
        bf.write_program(os.path.join(self.f.bin, "korvane"), "#!/bin/sh\nexit 3\n")
        self.assertEqual(bf.run_batch(self.f, ["-V"]), (
            1, f"korvane-batch {version} (Python {python})\n",
            f"korvane-batch: {self.f.bin}/korvane --version gave no version (status 3)\n"))

    def test_paths_after_the_options_and_after_double_dash(self):
        bf.write(self.f, "-a", b"\1" * 11520)
        status, out, err = bf.run_batch(self.f, ["-q", "--", "-a", "-o", "a0", "-"])
        self.assertEqual((status, out, err), (0, "", ""))
        self.assertEqual([without_reports(r) for r in bf.korvane_runs(self.f)],
                         [["-q", "--json", "1.json", "--", "-a", "-o", "a0", "-"]])
        os.unlink(self.f.log)
        # The first path ends the options: what follows is paths, dashes or not.
        status, out, err = bf.run_batch(self.f, ["-q", "a0", "-q", "-a", "-n"])
        self.assertEqual((status, out, err), (0, "", ""))
        self.assertEqual([without_reports(r) for r in bf.korvane_runs(self.f)],
                         [["-q", "--json", "1.json", "--", "a0", "-q", "-a", "-n"]])


class refusals(unittest.TestCase):
    def setUp(self):
        self.f = bf.make_fixture(self, SOURCE)
        for name in ("a0", "a1", "a2"):
            bf.write(self.f, name, b"\1" * 11520)
        bf.write(self.f, "good.list", "a0\to0\n")
        bf.write(self.f, "no_tab", "a0\to0\na1 o1\n")
        bf.write(self.f, "two_tabs", "a0\to0\textra\n")
        bf.write(self.f, "no_output", "a0\t\n")
        bf.write(self.f, "nul", "a0\to0\n\na\0.raw\to1\n")
        bf.write(self.f, "notes.txt", "things to do\n")
        os.mkfifo(os.path.join(self.f.work, "r.fifo"))
        os.mkdir(os.path.join(self.f.work, "d.json"))
        os.symlink("a0", os.path.join(self.f.work, "to-a0"))

    def expect_refused(self, args, lines, stdin=b"", env=None):
        """args refused with lines (each without its line end) on standard error, status 2, no batch run."""
        got = bf.run_batch(self.f, args, stdin=stdin, env=env)
        self.assertEqual(got, (2, "", "".join(line + "\n" for line in lines)), args)
        self.assertEqual(bf.korvane_runs(self.f), [], args)

    def test_each_refusal_of_the_command_line_is_one_exact_line(self):
        p = ["a0", "o0"]
        cases = [
            ([], USAGE),
            (["-n"], "-n needs a number"), (["-qn"], "-n needs a number"),
            (["--batch-size"], "--batch-size needs a number"), (["--batch"], "--batch needs a number"),
            (["-l"], "-l needs a file"), (["--list"], "--list needs a file"),
            (["--json"], "--json needs a file"), (["--json="], "--json needs a file"),
            (["--json", "", *p], "--json needs a file"),
            (["--csv"], "--csv needs a file"), (["--csv=", *p], "--csv needs a file"),
            (["-H"], "-H needs a comma-separated list of hosts"),
            (["--hosts=", *p], "--hosts needs a comma-separated list of hosts"),
            (["-H", "", *p], "--hosts needs a comma-separated list of hosts"),
            (["--joblog"], "--joblog needs a file"), (["--joblog=", *p], "--joblog needs a file"),
            (["--ssh"], "--ssh needs a command"), (["--ssh=", *p], "--ssh needs a command"),
            (["--sbatch"], "--sbatch needs sbatch options"), (["--sbatch=", *p], "--sbatch needs sbatch options"),
            (["-n", "0", *p], "batch size 0: not a whole number from 1 to 128"),
            (["-n", "129", *p], "batch size 129: not a whole number from 1 to 128"),
            (["-n", "1000", *p], "batch size 1000: not a whole number from 1 to 128"),
            (["-n2x", *p], "batch size 2x: not a whole number from 1 to 128"),
            (["-n", "-1", *p], "batch size -1: not a whole number from 1 to 128"),
            (["-n", " 2", *p], "batch size  2: not a whole number from 1 to 128"),
            (["-n", "", *p], "batch size : not a whole number from 1 to 128"),
            (["--batch-size=", *p], "batch size : not a whole number from 1 to 128"),
            (["-qn", "99999999999999999999", *p], "batch size 99999999999999999999: not a whole number from 1 to 128"),
            (["--quiet=yes", *p], "option --quiet takes no value"),
            (["--pipe=1", *p], "option --pipeline takes no value"),
            (["--raw=", *p], "option --raw takes no value"),
            (["--resume-failed=x", *p], "option --resume-failed takes no value"),
            (["--slurm=1", *p], "option --slurm takes no value"),
            (["--help=1"], "option --help takes no value"),
            (["--version=1"], "option --version takes no value"),
            (["--frobnicate", *p], "unknown option --frobnicate (see korvane-batch --help)"),
            (["--frob=1", *p], "unknown option --frob (see korvane-batch --help)"),
            (["-x", *p], "unknown option -x (see korvane-batch --help)"),
            (["-qx", *p], "unknown option -x (see korvane-batch --help)"),
            (["-q-", *p], "unknown option -- (see korvane-batch --help)"),
            (["--j", "x", *p], "ambiguous option --j (see korvane-batch --help)"),
            (["--s", *p], "ambiguous option --s (see korvane-batch --help)"),
            (["--r", *p], "ambiguous option --r (see korvane-batch --help)"),
            (["--h"], "ambiguous option --h (see korvane-batch --help)"),
            # The first fault, left to right, is the one told.
            (["--frob", "--help"], "unknown option --frob (see korvane-batch --help)"),
            (["-n", "0", "--help"], "batch size 0: not a whole number from 1 to 128"),
            (["--list", "absent", "--frob"], "cannot read list absent: no such readable file"),
            (["--frob", "--list", "absent"], "unknown option --frob (see korvane-batch --help)"),
            (["a0"], "odd number of paths (1): every input needs an output"),
            (["a0", "o0", "a1"], "odd number of paths (3): every input needs an output"),
            (["-l", "good.list", "a1"], "odd number of paths (1): every input needs an output"),
            (["-n", "2"], "no input/output pairs given (see korvane-batch --help)"),
            (["", "o0"], "pair 1: an empty input path"),
            (["a0", "o0", "a1", ""], "pair 2: an empty output path"),
            (["--list", "absent", *p], "cannot read list absent: no such readable file"),
            (["--list="], "cannot read list : no such readable file"),
            (["-l", "no_tab"], "list no_tab line 2: not an input and an output separated by one TAB"),
            (["-l", "two_tabs"], "list two_tabs line 1: not an input and an output separated by one TAB"),
            (["--list=no_output"], "list no_output line 1: not an input and an output separated by one TAB"),
            (["-lnul"], "list nul line 3: a NUL byte, which no path can hold"),
            (["--hosts", "h", "--slurm", *p],
             "--hosts and --slurm go separately: the batches run on ssh hosts or on Slurm"),
            (["--resume-failed", *p], "--joblog and --resume-failed go with --hosts or --slurm"),
            (["--joblog", "j", *p], "--joblog and --resume-failed go with --hosts or --slurm"),
            (["--slurm", "--ssh", "rsh", *p], "--ssh goes with --hosts"),
            (["--hosts", "h", "--sbatch", "-p x", *p], "--sbatch goes with --slurm"),
            (["--hosts", ",h", *p], "hosts ,h: an empty host name"),
            (["-H", "h,,i", *p], "hosts h,,i: an empty host name"),
            (["-H", "h1,h2,h1", *p], "host h1 given twice: one korvane at a time per host"),
        ]
        for args, line in cases:
            self.expect_refused(args, [line if line == USAGE else f"korvane-batch: {line}"])
        self.expect_refused(["--list", "-"], ["korvane-batch: no input/output pairs given (see korvane-batch --help)"])
        self.expect_refused(["-l", "-"], ["korvane-batch: list - line 1: a NUL byte, which no path can hold"],
                            stdin=b"a\0\tb\n")

    def test_each_refusal_of_what_no_single_run_sees_is_one_line_a_conflict(self):
        cases = [
            (["-n1", "a0", "x/take", "a1", "y/take"],
             ["cannot write output y/take (batch 2): it would overwrite the output x/take of batch 1"]),
            (["-n", "1", "a0", "o1", "a1", "to-a0"],
             ["cannot write output to-a0 (batch 2): it would overwrite the input a0 of another batch"]),
            (["-n", "1", "a0", "b3", "b3", "c3"],
             ["cannot write output b3 (batch 1): it would overwrite the input b3 of another batch"]),
            (["-n", "1", "a0", "same", "a1", "d/same", "a2", "same"],
             ["cannot write output d/same (batch 2): it would overwrite the output same of batch 1",
              "cannot write output same (batch 3): it would overwrite the output same of batch 1"]),
        ]
        for args, lines in cases:
            self.expect_refused(args, [f"korvane-batch: {line}" for line in lines])

    def test_each_refusal_of_a_report_path_is_one_exact_line(self):
        p = ["a0", "o0", "a1", "o1"]
        cases = [
            (["--json", "nowhere/r.json", *p], "cannot write report nowhere/r.json: no such directory nowhere"),
            (["--csv", "r.fifo", *p], "cannot write report r.fifo: not a regular file"),
            (["--json", "d.json", *p], "cannot write report d.json: not writable"),
            (["--json", "same", "--csv", "same", *p], "cannot write report same: --json and --csv name the same file"),
            (["--json", "a1", *p], "cannot write report a1: it would overwrite the input a1"),
            (["--json", "to-a0", *p], "cannot write report to-a0: it would overwrite the input a0"),
            (["-n", "1", "--csv", "o1", "a0", "o0", "a1", "sub/o1"],
             "cannot write report o1: it would overwrite the output sub/o1"),
            (["--csv", "notes.txt", *p], "cannot write report notes.txt: it exists and is not a report"),
        ]
        for args, line in cases:
            self.expect_refused(["-q", *args], [f"korvane-batch: {line}"])
        self.assertEqual(bf.read(self.f, "notes.txt"), b"things to do\n")

    def test_each_refusal_of_a_place_to_run_is_one_exact_line(self):
        p = ["a0", "o0", "a1", "o1"]
        empty = os.path.join(self.f.root, "empty bin")
        os.mkdir(empty)
        self.expect_refused(["--hosts", "h", *p],
                            ["korvane-batch: --hosts needs GNU parallel: not found (Debian: apt-get install parallel)"],
                            env={"PATH": empty})
        self.expect_refused(["--slurm", *p],
                            ["korvane-batch: --slurm needs Slurm's sbatch: not found (Debian: apt-get install "
                             "slurm-client)"], env={"PATH": empty})
        # An sbatch that is there, never reached: the refusals come first.
        bf.write_program(os.path.join(empty, "sbatch"), "#!/bin/sh\nexit 99\n")
        path = f"{empty}:{os.environ['PATH']}"
        self.expect_refused(["--slurm", "--sbatch", "'--time=5", *p],
                            ["korvane-batch: --sbatch '--time=5: No closing quotation"], env={"PATH": path})
        self.expect_refused(["--slurm", *p], [f"korvane-batch: --slurm needs a korvane that takes --port-base (tasks "
                                              f"may share a node): {self.f.bin}/korvane does not"], env={"PATH": path})
        # A job log to resume with no record of its pairs, or another job's.
        bf.write(self.f, "jl", "Seq\tHost\n")
        self.expect_refused(["--hosts", "h", "--joblog", "jl", "--resume-failed", *p],
                            ["korvane-batch: cannot resume: no record of the pairs job log jl was made with "
                             "(jl.d/key)"])
        os.mkdir(os.path.join(self.f.work, "jl.d"))
        bf.write(self.f, "jl.d/key", "batch size 128, 2 pairs, 0\n")
        self.expect_refused(["--hosts", "h", "--joblog=jl", "--res", *p],
                            ["korvane-batch: cannot resume: the pairs or the batch size differ from those job log jl "
                             "was made with"])

    def test_reports_refused_with_a_korvane_that_writes_none(self):
        bf.write_program(os.path.join(self.f.bin, "korvane"),
                         "#!/bin/sh\n[ \"$1\" = --help ] && echo 'Usage: korvane [options] -q, --quiet'\nexit 1\n")
        for args in (["--json", "r.json"], ["--csv=r.csv"]):
            self.expect_refused([*args, "a0", "o0"], [f"korvane-batch: --json and --csv need a korvane that writes "
                                                      f"reports: {self.f.bin}/korvane does not take --json"])


if __name__ == "__main__":
    unittest.main()
