#!/usr/bin/python3
"""One batch of a korvane-batch job on Slurm. korvane-batch copies this file
into the job directory as "task" when it submits the job, and sbatch runs
that copy on a node with the node's python3: the array task's number is the
batch's. It stands alone (the standard library, nothing else of
korvane-batch), so that a node needs nothing more than korvane and python3.

Arguments: the job directory, korvane, the batch size, whether to write
K.json and K.csv (1 or 0), and korvane's options. The batch's pairs are
read from the job directory's "paths" (NUL-separated), so that no path
passes through a shell or sbatch's command line. Leaves K.line in the job
directory: the batch's job log line, in GNU parallel's columns. Exits with
korvane's status (128 + N when signal N ended it)."""
import os
import signal
import socket
import subprocess
import sys
import time


def main(argv):
    directory, korvane, size = argv[0], argv[1], int(argv[2])
    json_report, csv_report, options = argv[3] == "1", argv[4] == "1", argv[5:]
    k = int(os.environ["SLURM_ARRAY_TASK_ID"])
    try:
        with open(os.path.join(directory, "paths"), "rb") as f:
            paths = [os.fsdecode(p) for p in f.read().split(b"\0")[:-1]]
    except OSError as e:
        sys.stderr.write("korvane-batch: cannot read the job's pairs %s: %s (is the directory shared with this node?)\n"
                         % (os.path.join(directory, "paths"), e.strerror))
        return 1
    pairs = paths[2 * (k - 1) * size:2 * k * size]
    reports = []
    if json_report:
        reports += ["--json", os.path.join(directory, "%d.json" % k)]
    if csv_report:
        reports += ["--csv", os.path.join(directory, "%d.csv" % k)]
    running = []  # the korvane, once started

    def forward(number, _frame):
        # A cancelled job's TERM (or a signal sent to the batch step) stops
        # korvane, which stops its workers; this waits for it.
        if running:
            try:
                os.kill(running[0].pid, number)
            except OSError:
                pass

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, forward)
    start = time.time()
    try:
        child = subprocess.Popen([korvane, *options, *reports, "--", *pairs])
        running.append(child)
        code = child.wait()
    except OSError as e:
        sys.stderr.write("korvane-batch: cannot run %s: %s\n" % (korvane, e.strerror))
        code = 126 if isinstance(e, PermissionError) else 127
    exit_value, signal_value = (code, 0) if code >= 0 else (128 - code, -code)
    host = os.environ.get("SLURMD_NODENAME") or socket.gethostname()
    line = "%d\t%s\t%.3f\t%.3f\t0\t0\t%d\t%d\tkorvane batch %d\n" % (
        k, host, start, time.time() - start, exit_value, signal_value, k)
    temp = os.path.join(directory, ".%d.line" % k)
    with open(temp, "w") as f:
        f.write(line)
    os.replace(temp, os.path.join(directory, "%d.line" % k))
    return exit_value


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
