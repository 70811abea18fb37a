"""One host: the batches in turn, each a korvane run in the working
directory, with its display."""
import shutil
import signal
import tempfile

from . import korvane
from .finish import finish, stopped
from .job import batch_name
from .output import complain, say
from .stops import run_child, signal_number


def run_here(job):
    """Runs every batch of job here, one after another, then ends the job."""
    job.reports_dir = tempfile.mkdtemp()
    stop = job.stop
    size = job.options.batch_size
    try:
        failed, finished = 0, []
        for k in range(1, job.batch_count + 1):
            if stop.signal_name:
                stopped(job, finished)
            say(job, batch_name(job, k))
            pairs = job.paths[2 * (k - 1) * size:2 * k * size]
            status = run_child(stop, True, [job.korvane, *job.korvane_options,
                                            *korvane.report_options(job, k, job.reports_dir), "--", *pairs])
            # korvane stopped by a signal of its own (someone signalled it
            # alone) is taken as the user's stop of the whole job, as one
            # given here.
            if not stop.signal_name and status in (129, 130, 131, 143):
                stop.signal_name = signal.Signals(status - 128).name[3:]
            if stop.signal_name:
                number = signal_number(stop.signal_name)
                if status == 0:
                    finished.append(k)
                else:
                    job.batch_outcome[k] = f"stopped by signal {number}"
                    complain(f"{batch_name(job, k)} stopped by signal {number}; later batches not run")
                stopped(job, finished)
            finished.append(k)
            if status != 0:
                complain(f"{batch_name(job, k)} failed: korvane exited with status {status}")
                job.batch_outcome[k] = f"korvane exited with status {status}"
                failed += 1
        finish(job, failed)
    finally:
        shutil.rmtree(job.reports_dir, ignore_errors=True)
