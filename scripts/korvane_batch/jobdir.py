"""The job log and the job directory beside it (with --hosts or --slurm),
both in the directory the hosts share. The job log holds one line per batch
run in GNU parallel's columns; the job directory FILE.d holds the job's key
(its batch size and a digest of its pairs), the batches' reports, the
elapsed time of the job's runs, and a record of each lost batch, whose
temporary outputs the job's next run removes."""
import hashlib
import os
import re
import shutil
import stat
import sys

from . import cli
from .job import batch_pairs
from .output import complain, refuse

# The job log's first line, as parallel writes it.
JOBLOG_HEADER = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n"
# A lost batch's record in the job directory, K.lost: the working directory
# and the batch's outputs, each followed by a NUL.
LOST_RECORD = re.compile(r"[0-9]+\.lost")
# The six random characters that end korvane's temporary output names.
TEMP_SUFFIX = re.compile(rb"[a-z0-9]{6}")


def job_dir(options):
    """The job's own directory beside the job log: its key and the batches'
    reports. It is in the working directory (shared with the hosts) unless
    --joblog puts it elsewhere."""
    return f"{options.joblog}.d"


def working_directory():
    """The working directory by the name the user reached it by ($PWD, as
    the hosts' shared path), or as the system gives it."""
    pwd = os.environ.get("PWD", "")
    try:
        if pwd.startswith("/") and os.path.samefile(pwd, "."):
            return pwd
    except OSError:
        pass
    return os.getcwd()


def status_text(job, exit_value, begun=False):
    """A job log's outcome told for a person; the two statuses that korvane
    never gives name what the remote shell or ssh met instead. begun: the
    batch had begun on its host, so a 255 is ssh's connection lost during
    it, not a host it could not reach."""
    if exit_value.startswith("signal"):
        return exit_value
    if exit_value == "127":
        return f"status 127 (no {job.korvane} on that host)"
    if exit_value == "255" and begun:
        return "status 255 (the connection to the host was lost during the batch)"
    if exit_value == "255":
        return "status 255 (ssh could not reach the host)"
    return f"status {exit_value}"


def read_joblog(options):
    """What the job log says of each batch, by batch number (parallel's job
    number): its last run's exit status ("signal N" when a signal ended it)
    and the host it ran on. Only record lines count: a path with a line
    break continues the command column on lines of its own."""
    exit_of, host_of = {}, {}
    try:
        with open(options.joblog, "rb") as f:
            lines = f.read().decode("utf-8", "surrogateescape").split("\n")
    except OSError:
        return exit_of, host_of
    for line in lines:
        fields = line.split("\t")
        if len(fields) < 8:
            continue
        seq, host, exit_value, signal_value = fields[0], fields[1], fields[6], fields[7]
        if not (re.fullmatch(r"[0-9]+", seq) and re.fullmatch(r"-?[0-9]+", exit_value)
                and re.fullmatch(r"[0-9]+", signal_value)):
            continue
        exit_of[int(seq)] = exit_value if int(signal_value) == 0 else f"signal {signal_value}"
        host_of[int(seq)] = host
    return exit_of, host_of


def job_key(job):
    """The job's key: its batch size and its pairs, as a job log's batches
    were cut. --resume-failed takes a job log only with the key it was made
    with: with other pairs, the batches it says are done are not these."""
    digest = hashlib.sha256(b"".join(os.fsencode(p) + b"\0" for p in job.paths)).hexdigest()
    return f"batch size {job.options.batch_size}, {job.pair_count} pairs, {digest}"


def remove_tree(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    elif os.path.lexists(path):
        try:
            os.unlink(path)
        except OSError:
            pass


def prepare_job_dir(job):
    """The job directory for a new job (emptied of an earlier job's reports)
    or for a resumed one (refused unless its key is this job's; the reports
    of the batches to run again are dropped, so that a batch failing again
    before it reports is not told by its old report). Either way the
    temporary outputs that lost batches of earlier runs left are removed
    first (remove_lost_outputs). Sets the job's reports_dir, and for a
    resumed job its earlier runs' time."""
    options = job.options
    directory, key = job_dir(options), job_key(job)
    if options.resume_failed and os.path.lexists(options.joblog):
        try:
            with open(f"{directory}/key", "rb") as f:
                recorded = f.read().decode("utf-8", "surrogateescape").rstrip("\n")
        except OSError:
            refuse(f"cannot resume: no record of the pairs job log {options.joblog} was made with ({directory}/key)")
        if recorded != key:
            refuse(f"cannot resume: the pairs or the batch size differ from those job log {options.joblog} was made with")
        remove_lost_outputs(options)
        exit_of, _ = read_joblog(options)
        for k in range(1, job.batch_count + 1):
            if exit_of.get(k) != "0":
                for suffix in (".json", ".csv"):
                    try:
                        os.unlink(f"{directory}/{k}{suffix}")
                    except OSError:
                        pass
        read_elapsed(job)
    else:
        remove_lost_outputs(options)
        remove_tree(directory)
    try:
        os.makedirs(directory, exist_ok=True)
        with open(f"{directory}/key", "w") as f:
            f.write(key + "\n")
    except OSError:
        complain(f"cannot make {directory}")
        sys.exit(1)
    job.reports_dir = directory


def elapsed_record(options):
    """The job directory's record of its runs' time: "SECONDS RUNS", the
    elapsed time of all its runs so far and their count, each run's time
    from its korvane-batch's start to its reports. A resumed job's figures
    are the whole job's: every file in its report, and the time of every
    run that made them."""
    return f"{job_dir(options)}/elapsed"


def read_elapsed(job):
    """earlier_seconds and earlier_runs of a resumed job, into job."""
    try:
        with open(elapsed_record(job.options)) as f:
            fields = f.readline().split()
    except (OSError, ValueError):
        return
    if len(fields) == 2 and re.fullmatch(r"[0-9]+(\.[0-9]+)?", fields[0]) and re.fullmatch(r"[0-9]+", fields[1]):
        job.earlier_seconds, job.earlier_runs = float(fields[0]), int(fields[1])


def record_elapsed(job):
    """This run's time added to the job directory's record."""
    if not cli.distributed(job.options) or not job.reports_dir:
        return
    try:
        with open(elapsed_record(job.options), "w") as f:
            f.write("%.6f %d\n" % (job.wall_seconds, job.earlier_runs + 1))
    except OSError:
        pass


def record_lost(job, k):
    """Batch k began on its host and its korvane's status never came back
    (or a signal ended it): it may have left temporary outputs, which the
    job's next run removes."""
    outputs = [os.fsencode(working_directory())] + [os.fsencode(job.paths[2 * p + 1]) for p in batch_pairs(job, k)]
    directory = job_dir(job.options)
    try:
        with open(f"{directory}/{k}.lost", "wb") as f:
            f.write(b"".join(o + b"\0" for o in outputs))
    except OSError as e:
        complain(f"cannot record lost batch {k} in {directory}: {e.strerror}")


def remove_lost_outputs(options):
    """Removes the temporary outputs that the batches recorded as lost
    (K.lost in the job directory) may have left, then their records."""
    directory = job_dir(options)
    try:
        names = os.listdir(directory)
    except OSError:
        return
    for name in names:
        if not LOST_RECORD.fullmatch(name):
            continue
        try:
            with open(f"{directory}/{name}", "rb") as f:
                fields = f.read().split(b"\0")[:-1]
        except OSError:
            continue
        if fields:
            remove_temporary_outputs(fields[0], fields[1:])
        try:
            os.unlink(f"{directory}/{name}")
        except OSError:
            pass


def name_hash(name):
    """16 hex digits of name (bytes; 64-bit FNV-1a), as korvane names the
    temporary output of a name too long to take it whole."""
    h = 0xCBF29CE484222325
    for c in name:
        h = ((h ^ c) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return b"%016x" % h


def korvane_target(path):
    """The file korvane writes for the output path (bytes): through links as
    korvane follows them, a relative one from the link's directory; None
    for a loop or a link that cannot be read."""
    at = path
    for _ in range(41):
        try:
            if not stat.S_ISLNK(os.lstat(at).st_mode):
                return at
            target = os.readlink(at)
        except FileNotFoundError:
            return at
        except OSError:
            return None
        slash = at.rfind(b"/")
        at = target if target.startswith(b"/") or slash < 0 else at[:slash + 1] + target
    return None


def remove_temporary_outputs(directory, outputs):
    """Removes the hidden temporary files that korvane, run in directory
    (bytes), makes for outputs (bytes, each written under its last
    component): beside the file it writes, "." + its name + "." + six of
    a-z and 0-9, or, for a name whose temporary one would pass the
    directory's longest name, "." + 16 hex digits of name_hash + "." + six.
    Regular files of exactly that shape alone; a failure is told."""
    wanted = {}  # directory, with its "/", -> the names (or hashes) its temporary files carry
    for output in outputs:
        name = output.rsplit(b"/", 1)[-1]
        if name in (b"", b".", b".."):
            continue
        target = korvane_target(os.path.join(directory, name))
        if target is None:
            continue
        slash = target.rfind(b"/")
        place, base = target[:slash + 1], target[slash + 1:]
        if not base:
            continue
        try:
            longest = os.pathconf(place or b".", "PC_NAME_MAX")
        except (OSError, ValueError):
            longest = 255
        wanted.setdefault(place, set()).add(base if len(base) + 8 <= longest else name_hash(base))
    for place, middles in wanted.items():
        try:
            entries = os.listdir(place or b".")
        except OSError:
            continue
        for entry in entries:
            if len(entry) < 9 or entry[:1] != b"." or entry[-7:-6] != b"." or not TEMP_SUFFIX.fullmatch(entry[-6:]) \
                    or entry[1:-7] not in middles:
                continue
            path = place + entry
            try:
                if stat.S_ISREG(os.lstat(path).st_mode):
                    os.unlink(path)
            except FileNotFoundError:
                pass
            except OSError as e:
                complain(f"cannot remove temporary output {os.fsdecode(path)} of a lost batch: {e.strerror}")
