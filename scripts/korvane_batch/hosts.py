"""Many hosts, through GNU parallel over ssh: one batch at a time per host,
in the same working directory on every host, each batch's end told as it
comes; the job log tells each batch's host and status afterwards."""
import dataclasses
import os
import shutil
import subprocess
import sys
import tempfile

from . import jobdir, korvane
from .finish import finish, stopped
from .job import batch_name
from .output import PROGRAM, complain, refuse, say, write_line
from .stops import run_child

# What each job runs on its host: the opening mark, korvane, then the
# closing mark that the progress filter counts. Braces would be taken by
# parallel as its own.
JOB_SCRIPT = ('seq=$1 token=$2; shift 2; printf "%s-begun %s\\n" "$token" "$seq"; "$@"; status=$?; '
              'printf "%s %s %s\\n" "$token" "$seq" "$status"; exit $status')


@dataclasses.dataclass
class Progress:
    """What the filter of parallel's output has seen (written by
    progress_line alone)."""
    token: str = ""  # the closing mark's word, the job's own
    ended: int = 0   # batches ended so far
    begun: set = dataclasses.field(default_factory=set)    # the batches whose job began on its host
    status: dict = dataclasses.field(default_factory=dict)  # batch -> korvane's status, as its closing mark gave it


def progress_line(job, progress, line):
    """Passes a line of parallel's standard output on, takes each batch's
    opening mark (TOKEN-begun SEQ, which the job prints first), and for
    each batch's closing mark (TOKEN SEQ STATUS, which the job prints last)
    says how many batches have ended."""
    text = line.decode("utf-8", "surrogateescape")
    opening = progress.token + "-begun "
    if text.startswith(opening) and text[len(opening):].isdigit():
        progress.begun.add(int(text[len(opening):]))
        return
    mark_at = text.rfind(progress.token + " ")
    if mark_at < 0:
        write_line(1, text)
        return
    if mark_at > 0:
        write_line(1, text[:mark_at])
    fields = text[mark_at + len(progress.token) + 1:].split()
    progress.ended += 1
    try:
        seq = int(fields[0])
        progress.status[seq] = fields[1]
        outcome = "done" if fields[1] == "0" else f"status {fields[1]}"
        say(job, f"{progress.ended} of {job.batch_count} batches ended ({batch_name(job, seq)}: {outcome})")
    except (IndexError, ValueError):
        write_line(1, text)


def run_on_hosts(job):
    """Many hosts: parallel runs batch K as its job K (-N takes 2 x batch
    size paths a job, the last job fewer), in the same working directory on
    every host. The paths reach it NUL-separated, and it quotes every one of
    them (and, with -q, the command) for the remote shell. Afterwards the
    job log's last line for each batch tells whether it succeeded."""
    options, stop = job.options, job.stop
    host_list = options.hosts.split(",")
    if len(host_list) > 1 and host_list[-1] == "":
        host_list.pop()
    seen, logins = set(), []
    for host in host_list:
        if not host:
            refuse(f"hosts {options.hosts}: an empty host name")
        if host in seen:
            refuse(f"host {host} given twice: one korvane at a time per host")
        seen.add(host)
        logins.append(f"1/{host}")
    if shutil.which("parallel") is None:
        refuse("--hosts needs GNU parallel: not found (Debian: apt-get install parallel)")
    jobdir.prepare_job_dir(job)
    progress = Progress()
    scratch = tempfile.mkdtemp()
    try:
        with open(f"{scratch}/paths", "wb") as f:
            f.write(b"".join(os.fsencode(p) + b"\0" for p in job.paths))
        # --plain: the user's PARALLEL and ~/.parallel/config (-j4, say)
        # would put more than one korvane on a host. --termseq: a stopped
        # korvane is given 3 s to stop its workers before SIGKILL, on the
        # hosts too; it stops at once as a rule, but parallel's wrapper on a
        # host sleeps out the whole sequence (it counts its own unreaped
        # child as still running).
        parallel = ["parallel", "--plain", "--will-cite", "-0", "-q", "-N", str(2 * options.batch_size),
                    "-S", ",".join(logins), "--wd", jobdir.working_directory(), "--joblog", options.joblog,
                    "--termseq", "TERM,500,TERM,2500,KILL,25"]
        if options.resume_failed:
            parallel.append("--resume-failed")
        if options.ssh_command:
            parallel += ["--ssh", options.ssh_command]
        # parallel runs each job with $SHELL, here and on the host; where
        # that is unset (a stripped environment, an ssh stand-in) the job
        # runs nothing and is logged as done. One shell named for both ends;
        # it is exported to the hosts with the job.
        environment = dict(os.environ, PARALLEL_SHELL="/bin/sh")
        progress.token = f"{PROGRAM}-{os.getpid()}-{int.from_bytes(os.urandom(6), 'big')}"
        parallel += ["-a", f"{scratch}/paths", "sh", "-c", JOB_SCRIPT, f"{PROGRAM}-job", "{#}", progress.token,
                     job.korvane, *job.korvane_options, *korvane.report_options(job, "{#}", job.reports_dir),
                     "--", "{}"]
        status = run_child(stop, False, parallel, stdout=subprocess.PIPE, env=environment,
                           on_output=lambda line: progress_line(job, progress, line))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    # parallel's status counts failed jobs up to 100; 101 and more is its own
    # trouble (255 also when it was stopped).
    if status > 101 and not stop.signal_name:
        complain(f"parallel ended with status {status}")
    if not os.access(options.joblog, os.R_OK):
        complain(f"cannot read job log {options.joblog}")
        sys.exit(1)
    exit_of, host_of = jobdir.read_joblog(options)
    # A batch that began and whose korvane gave no status of its own
    # (its connection lost, or a signal ended it) may have left temporary
    # outputs beside its outputs; the job's next run removes them.
    for k in sorted(progress.begun):
        given = progress.status.get(k, "")
        if not (given.isdigit() and int(given) < 128):
            jobdir.record_lost(job, k)
    failed, finished = 0, []
    for k in range(1, job.batch_count + 1):
        if k not in exit_of:
            job.batch_outcome[k] = "stopped or not run" if stop.signal_name else "not run"
            if not stop.signal_name:
                complain(f"{batch_name(job, k)} was not run")
            failed += 1
        else:
            finished.append(k)
            if exit_of[k] != "0":
                outcome = jobdir.status_text(job, exit_of[k], k in progress.begun)
                job.batch_outcome[k] = f"korvane ended with {outcome} on {host_of[k]}"
                complain(f"{batch_name(job, k)} failed on {host_of[k]}: korvane ended with {outcome}")
                failed += 1
    if stop.signal_name:
        stopped(job, finished)
    if failed:
        complain(f"the job log {options.joblog} tells each batch's host and status; "
                 "--resume-failed runs the failed ones again")
    finish(job, failed)
