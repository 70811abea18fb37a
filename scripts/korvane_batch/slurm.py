"""Slurm: the batches as the tasks of one array job (task K is batch K).
Each task runs slurm_task.py, copied into the job directory as "task", on
its node: korvane on its batch's pairs (read from the job directory), then
its job log line left beside the reports, in parallel's columns;
korvane-batch gathers those lines into the job log as the batches end."""
import dataclasses
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from . import jobdir, korvane
from .finish import finish, stopped
from .job import batch_name, ranges
from .output import PROGRAM, complain, refuse, say

# The task each batch runs on its node, copied into the job directory.
TASK_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "slurm_task.py")
SLURM_POLL_SECONDS = 0.2     # how often the job directory is looked at for ended batches
SQUEUE_EVERY_SECONDS = 1.0   # how often Slurm is asked whether the job still has tasks
LINE_GRACE_SECONDS = 5.0     # how long a batch's line may take to show in the shared directory after its task
# How long each Slurm command may take (seconds) before it is killed: a
# controller that does not answer holds no command up for ever.
SBATCH_SECONDS = 120         # sbatch's submission; past it, taken as failed
SQUEUE_SECONDS = 30          # one squeue's answer; past it, asked again
SCANCEL_SECONDS = 60         # scancel; past it, the job taken as not cancelled


def slurm_pattern(path):
    """path as an sbatch --output pattern that names just it."""
    return path.replace("%", "%%")


@dataclasses.dataclass
class SqueueAsking:
    """One squeue run in the background on whether the job has tasks left.
    Its answer goes to unnamed files: a pipe it filled would hold it up."""
    child: subprocess.Popen  # the squeue
    output: object           # its standard output, an unnamed file
    errors: object           # its standard error, an unnamed file
    since: float             # time.monotonic() at its start
    timed_out: bool = False  # it was killed past SQUEUE_SECONDS


def ask_slurm(job_id):
    """squeue started on whether Slurm still has tasks of job_id pending or
    running: (SqueueAsking, ""), or (None, the complaint) when it cannot
    be run."""
    output, errors = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    try:
        child = subprocess.Popen(["squeue", "-h", "-j", job_id, "-o", "%i"], stdin=subprocess.DEVNULL,
                                 stdout=output, stderr=errors)
    except OSError as e:
        output.close()
        errors.close()
        return None, f"cannot run squeue: {e.strerror}"
    return SqueueAsking(child, output, errors, time.monotonic()), ""


def end_asking(asking):
    """The squeue of asking killed, if it still runs, and reaped."""
    if asking.child.poll() is None:
        try:
            asking.child.kill()
        except OSError:
            pass
        asking.child.wait()
    asking.output.close()
    asking.errors.close()


def slurm_answer(asking):
    """What the squeue of asking says: None while it works within its time;
    else (True or False: the job has tasks left or not, "") or (None, the
    complaint) when Slurm could not tell. A squeue past its time is killed
    (asking.timed_out)."""
    if asking.child.poll() is None:
        if time.monotonic() - asking.since < SQUEUE_SECONDS:
            return None
        end_asking(asking)
        asking.timed_out = True
        return None, f"squeue: no answer in {SQUEUE_SECONDS} s"
    asking.output.seek(0)
    asking.errors.seek(0)
    output, error = asking.output.read(), asking.errors.read().decode("utf-8", "replace").strip()
    returncode = asking.child.returncode
    end_asking(asking)
    if returncode != 0:
        # A job that ended long ago is no longer known at all.
        if "Invalid job id" in error:
            return False, ""
        return None, f"squeue: {error.splitlines()[-1] if error else 'status %d' % returncode}"
    return bool(output.strip()), ""


def pass_on(path, fd):
    """What a batch's task wrote to its standard output or error, passed on."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return
    while data:
        try:
            data = data[os.write(fd, data):]
        except OSError:
            return


def run_on_slurm(job):
    """Slurm: the batches to run as one array job, submitted with sbatch in
    the working directory (which the nodes share); the batches' job log
    lines gathered as they end, each told in a line; a stop signal cancels
    the job (scancel) and says which batches had finished."""
    options, stop = job.options, job.stop
    if shutil.which("sbatch") is None:
        refuse("--slurm needs Slurm's sbatch: not found (Debian: apt-get install slurm-client)")
    try:
        extra = shlex.split(options.sbatch_options)
    except ValueError as e:
        refuse(f"--sbatch {options.sbatch_options}: {e}")
    if not korvane.takes(job, "--port-base"):
        refuse(f"--slurm needs a korvane that takes --port-base (tasks may share a node): {job.korvane} does not")
    jobdir.prepare_job_dir(job)
    directory = job.reports_dir
    exit_of, _ = jobdir.read_joblog(options) if options.resume_failed else ({}, {})
    to_run = [k for k in range(1, job.batch_count + 1) if exit_of.get(k) != "0"]
    try:
        if not (options.resume_failed and os.path.exists(options.joblog)):
            with open(options.joblog, "w") as f:
                f.write(jobdir.JOBLOG_HEADER)
        with open(f"{directory}/paths", "wb") as f:
            f.write(b"".join(os.fsencode(p) + b"\0" for p in job.paths))
        with open(TASK_FILE, "rb") as task:
            with open(f"{directory}/task", "wb") as f:
                f.write(task.read())
        for k in to_run:
            for suffix in (".line", ".out", ".err"):
                if os.path.lexists(f"{directory}/{k}{suffix}"):
                    os.unlink(f"{directory}/{k}{suffix}")
    except OSError as e:
        complain(f"cannot prepare the job in {directory}: {e.strerror}")
        sys.exit(1)
    if not to_run:
        finish(job, 0)
    where = os.path.abspath(directory)
    command = ["sbatch", "--parsable", *extra, f"--job-name={PROGRAM}",
               "--array=" + ranges(to_run).replace(" ", ""), f"--chdir={jobdir.working_directory()}",
               f"--output={slurm_pattern(where)}/%a.out", f"--error={slurm_pattern(where)}/%a.err",
               f"{where}/task", where, job.korvane, str(options.batch_size),
               "1" if job.batch_json else "0", "1" if job.batch_csv else "0", *job.korvane_options]
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              timeout=SBATCH_SECONDS)
    except OSError as e:
        complain(f"cannot run sbatch: {e.strerror}")
        sys.exit(1)
    except subprocess.TimeoutExpired:
        if stop.signal_name:
            stopped(job, [k for k in range(1, job.batch_count + 1) if k not in to_run])
        complain(f"sbatch failed: no answer in {SBATCH_SECONDS} s (the job may be on Slurm all the same: "
                 f"squeue --name={PROGRAM})")
        for k in to_run:
            job.batch_outcome[k] = "not submitted: sbatch failed"
        finish(job, len(to_run))
    job_id = done.stdout.decode("utf-8", "replace").strip().split(";")[0]
    submitted = re.fullmatch(r"[0-9]+", job_id) is not None
    if stop.signal_name and not submitted:
        # Stopped while submitting (a Ctrl-C reaches sbatch too): nothing
        # of this run is on Slurm.
        stopped(job, [k for k in range(1, job.batch_count + 1) if k not in to_run])
    if done.returncode != 0 or not submitted:
        error = done.stderr.decode("utf-8", "replace").strip().splitlines()
        complain(f"sbatch failed: {error[-1] if error else 'status %d' % done.returncode}")
        for k in to_run:
            job.batch_outcome[k] = "not submitted: sbatch failed"
        finish(job, len(to_run))
    say(job, f"Slurm job {job_id}: {len(to_run)} batches as an array")

    waiting = set(to_run)   # batches whose line has not come yet
    finished = [k for k in range(1, job.batch_count + 1) if k not in waiting]
    ended_here = 0          # batches of this run ended so far
    cancelled = False       # scancel has been asked
    failed = 0
    asked_at = 0.0          # when squeue was last asked
    asking = None           # the squeue at work in the background, if any
    gone_at = None          # when Slurm first had no task of the job left
    told_trouble = ""       # the last complaint about asking Slurm, said once
    while waiting:
        for k in sorted(waiting):
            try:
                with open(f"{directory}/{k}.line") as f:
                    line = f.read()
            except OSError:
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 9 or not re.fullmatch(r"-?[0-9]+", fields[6]):
                continue
            waiting.discard(k)
            try:
                with open(options.joblog, "a") as f:
                    f.write(line if line.endswith("\n") else line + "\n")
            except OSError as e:
                complain(f"cannot add batch {k}'s line to job log {options.joblog}: {e.strerror}")
            pass_on(f"{directory}/{k}.out", 1)
            pass_on(f"{directory}/{k}.err", 2)
            ended_here += 1
            exit_value, host = fields[6], fields[1]
            if exit_value == "0" or not cancelled:
                finished.append(k)
            if exit_value != "0" and cancelled:
                job.batch_outcome[k] = f"stopped on {host}: the job was cancelled"
            elif exit_value != "0":
                failed += 1
                job.batch_outcome[k] = f"korvane ended with {jobdir.status_text(job, exit_value)} on {host}"
                complain(f"{batch_name(job, k)} failed on {host}: korvane ended with {jobdir.status_text(job, exit_value)}")
            say(job, f"{ended_here} of {len(to_run)} batches ended ({batch_name(job, k)}: "
                f"{'done' if exit_value == '0' else 'stopped' if cancelled else 'status ' + exit_value})")
        if not waiting:
            break
        if stop.signal_name and not cancelled:
            cancelled = True
            try:
                done = subprocess.run(["scancel", job_id], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, timeout=SCANCEL_SECONDS)
                error = done.stderr.decode("utf-8", "replace").strip().splitlines()
                why = "" if done.returncode == 0 else error[-1] if error else f"status {done.returncode}"
            except OSError as e:
                why = e.strerror
            except subprocess.TimeoutExpired:
                why = f"no answer in {SCANCEL_SECONDS} s"
            if why:
                # The job's tasks cannot be stopped from here: waiting for
                # them would hold the stop up for as long as they run.
                complain(f"cannot cancel Slurm job {job_id}: {why}; its batches may still be running")
                break
        # squeue works in the background, so that the batches' lines are
        # gathered however long it takes to answer.
        now = time.monotonic()
        answer, timed_out = None, False
        if asking is None and now - asked_at >= SQUEUE_EVERY_SECONDS:
            asked_at = now
            asking, trouble = ask_slurm(job_id)
            if asking is None:
                answer = (None, trouble)
        if asking is not None:
            answer = slurm_answer(asking)
            timed_out = asking.timed_out
            if answer is not None:
                asking = None
        if answer is not None:
            left, trouble = answer
            if left is None and timed_out and cancelled:
                # The job is cancelled; a Slurm that cannot say when its
                # tasks are gone would hold the stop up for ever.
                complain(f"{trouble}: Slurm job {job_id} is cancelled, but its batches may still be ending")
                break
            # A Ctrl-C reaches squeue too: what it then says is no trouble.
            if left is None and trouble != told_trouble and not stop.signal_name:
                complain(f"{trouble} (still waiting for job {job_id})")
                told_trouble = trouble
            if left is False:
                gone_at = gone_at if gone_at is not None else now
                if now - gone_at >= LINE_GRACE_SECONDS:
                    break
            elif left:
                gone_at = None
        time.sleep(SLURM_POLL_SECONDS)
    if asking is not None:
        end_asking(asking)
    for k in sorted(waiting):
        pass_on(f"{directory}/{k}.err", 2)
        if stop.signal_name:
            job.batch_outcome[k] = "stopped or not run"
        else:
            job.batch_outcome[k] = ("ended on Slurm without a status (cancelled, out of time, its node failed or "
                                    "does not share this directory)")
            complain(f"{batch_name(job, k)} ended on Slurm without a status (cancelled, out of time, its node failed "
                     "or does not share this directory)")
        failed += 1
    if stop.signal_name:
        stopped(job, sorted(finished))
    if failed:
        complain(f"the job log {options.joblog} tells each batch's node and status; "
                 "--resume-failed runs the failed ones again")
    finish(job, failed)
