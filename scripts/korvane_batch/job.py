"""The job's record: what the command line asked for and everything the job
learns as it goes, held in one place and passed to whatever needs it; and
the batches' numbering."""
import dataclasses

from . import cli, stops


@dataclasses.dataclass
class Job:
    """The whole job's state, set as it goes. Only the main flow writes it;
    the signal handler writes stop alone."""
    options: cli.Options   # the command line's options
    paths: list            # every pair's paths, input then output, in pair order
    argv: list             # the command line as run, its program first: the reports' command_line
    started: float         # time.time() at korvane-batch's start: the job's time runs from there
    korvane: str           # the korvane every batch runs (beside korvane-batch)
    stop: stops.StopState = dataclasses.field(default_factory=stops.StopState)  # the stop signal and the running child
    pair_count: int = 0    # pairs in the job
    batch_count: int = 0   # batches they make, options.batch_size a batch, the last fewer
    korvane_options: list = dataclasses.field(default_factory=list)  # the options every batch's korvane gets
    reports_dir: str = ""  # where the batches' reports are (K.json, K.csv)
    batch_json: bool = False  # each batch writes K.json (for the summary and --json)
    batch_csv: bool = False   # each batch writes K.csv (for --csv)
    batch_outcome: dict = dataclasses.field(default_factory=dict)  # batch number -> why its files left no report
    earlier_seconds: float = 0.0  # a resumed job's: the time its earlier runs took
    earlier_runs: int = 0     # a resumed job's: how many runs it had before this one
    report_failed: bool = False  # a merged report could not be written: the job cannot end with 0
    korvane_help: str = None  # korvane's --help, once asked ("none" when it gave none); None: not asked yet
    run_seconds: float = 0.0  # this run's own time, from korvane-batch's start to its reports
    wall_seconds: float = 0.0  # the job's: earlier_seconds + run_seconds
    figures: tuple = (0, 0, 0.0, 0.0)  # the job's files done, failed, audio seconds and wall seconds
    own_run: object = None    # korvane's own run here (korvane.own_run): (run, CSV header); False: none; None: not asked yet


def new_job(options, paths, argv, started, korvane):
    """The job of options over paths, its batches counted."""
    job = Job(options=options, paths=paths, argv=argv, started=started, korvane=korvane)
    job.pair_count = len(paths) // 2
    job.batch_count = (job.pair_count + options.batch_size - 1) // options.batch_size
    return job


def batch_name(job, k):
    """"batch K of N (pairs A-B)" for batch K, counted from 1."""
    first = (k - 1) * job.options.batch_size + 1
    last = min(k * job.options.batch_size, job.pair_count)
    return f"batch {k} of {job.batch_count} (pairs {first}-{last})"


def batch_pairs(job, k):
    """The pair numbers (from 0) of batch k."""
    return range((k - 1) * job.options.batch_size, min(k * job.options.batch_size, job.pair_count))


def ranges(batches):
    """The batch numbers (ascending) as "1-3, 5"."""
    out = []
    for k in batches:
        if out and out[-1][1] == k - 1:
            out[-1][1] = k
        else:
            out.append([k, k])
    return ", ".join(str(a) if a == b else f"{a}-{b}" for a, b in out)
