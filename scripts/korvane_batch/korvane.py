"""The korvane every batch runs: the one beside the korvane-batch command,
what it takes, the options each batch's korvane gets, and what it tells of
itself (its version, a run of its own here)."""
import os
import shutil
import subprocess
import sys
import tempfile

from . import VERSION, cli, reports, stops
from .output import PROGRAM, complain, refuse, write_line

OWN_RUN_SECONDS = 60  # how long korvane's own run here may take before it is killed and left out


def beside(command):
    """The korvane beside the command at path command (links followed)."""
    return os.path.join(os.path.dirname(os.path.realpath(command)), "korvane")


def show_version(korvane):
    """korvane-batch's version, then the korvane it runs as that one tells
    it; 0, or 1 when that korvane cannot be run or asked."""
    write_line(1, f"{PROGRAM} {VERSION} (Python {sys.version.split()[0]})")
    try:
        done = subprocess.run([korvane, "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    except OSError as e:
        complain(f"cannot run {korvane}: {e.strerror}")
        return 1
    text = done.stdout.decode("utf-8", "replace").rstrip("\n")
    if done.returncode != 0 or not text:
        complain(f"{korvane} --version gave no version (status {stops.status_of(done.returncode)})")
        return 1
    write_line(1, f"runs {korvane}:")
    write_line(1, text)
    return 0


def takes(job, option):
    """The job's korvane lists option in its --help. An older korvane
    refuses what it does not know, so what it lacks is not passed on."""
    if job.korvane_help is None:
        try:
            done = subprocess.run([job.korvane, "--help"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            job.korvane_help = done.stdout.decode("utf-8", "replace") + ("" if done.returncode == 0 else "none")
        except OSError:
            job.korvane_help = "none"
    return option in job.korvane_help


def plan_options(job):
    """What is passed on to every batch's korvane, refusing a report korvane
    cannot write. Over hosts each batch is quiet: parallel holds a batch's
    output to its end, so a live display would arrive as a heap of
    redraws."""
    options = job.options
    if (options.json_file or options.csv_file) and not takes(job, "--json"):
        refuse(f"--json and --csv need a korvane that writes reports: {job.korvane} does not take --json")
    if (options.quiet or cli.distributed(options)) and takes(job, "--quiet"):
        job.korvane_options.append("-q")
    for option in cli.OPTIONS:
        if option.passed_on and getattr(options, option.field):
            job.korvane_options.append(option.passed_on)
    # Each batch's korvane takes ports no other korvane holds, so that a
    # job runs beside other users' korvanes, other jobs and, on Slurm,
    # other tasks on the same node.
    if takes(job, "--port-base"):
        job.korvane_options += ["--port-base", "auto"]
    job.batch_json = takes(job, "--json")
    job.batch_csv = bool(options.csv_file)


def report_options(job, k, directory):
    """The report options of batch k (a number, or parallel's "{#}")."""
    out = []
    if job.batch_json:
        out += ["--json", f"{directory}/{k}.json"]
    if job.batch_csv:
        out += ["--csv", f"{directory}/{k}.csv"]
    return out


def own_run(job):
    """What korvane says of a run with the job's options on this machine,
    for the fields of the job's report that no batch reported (its settings,
    this machine, the libopus, the CSV's columns): korvane is run once, with
    one pair whose input does not exist, in a directory of its own, and fails
    that pair at once and reports it. In a session of its own, so that a
    Ctrl-C meant for the job does not cut it short. (run, CSV header: a
    list, or None) or None when it leaves no report."""
    if job.own_run is None:
        job.own_run = False
        scratch = tempfile.mkdtemp()
        quiet_option = ["-q"] if "-q" not in job.korvane_options and takes(job, "--quiet") else []
        command = [job.korvane, *job.korvane_options, *quiet_option, "--json", f"{scratch}/run.json",
                   "--csv", f"{scratch}/run.csv", "--", f"{scratch}/none", "none"]
        try:
            subprocess.run(command, cwd=scratch, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True, timeout=OWN_RUN_SECONDS)
            report = reports.read_json_report(f"{scratch}/run.json")
            table = reports.read_csv_report(f"{scratch}/run.csv")
            if report is not None:
                job.own_run = (report, table[0] if table is not None else None)
        except (OSError, subprocess.SubprocessError):
            pass
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    return job.own_run or None


def version_lines(korvane):
    """The lines of korvane's --version ("korvane 1.0.0", "libopus 1.3.1");
    empty when it cannot tell."""
    try:
        done = subprocess.run([korvane, "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=OWN_RUN_SECONDS)
    except (OSError, subprocess.SubprocessError):
        return []
    return done.stdout.decode("utf-8", "replace").splitlines() if done.returncode == 0 else []
