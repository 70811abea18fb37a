"""The job's end, wherever its batches ran: the merged reports, the summary,
the closing line and the exit status."""
import sys

from . import jobdir, merge, reports
from .job import ranges
from .output import complain, say
from .stops import signal_number


def write_reports(job, status):
    """The merged reports asked for, and the job's summary line. status is
    the one the job ends with, given in the reports."""
    options = job.options
    batch_reports = {}
    if job.batch_json:
        for k in range(1, job.batch_count + 1):
            report = reports.read_json_report(f"{job.reports_dir}/{k}.json")
            if report is not None:
                batch_reports[k] = report
    run = merge.merged_run(job, batch_reports, status)
    jobdir.record_elapsed(job)
    if options.json_file and not reports.write_whole(
            options.json_file, reports.json_text(run, merge.merged_files(job, batch_reports))):
        complain(f"cannot write report {options.json_file}")
        job.report_failed = True
    if options.csv_file and not reports.write_whole(options.csv_file, merge.csv_text(job, run, batch_reports)):
        complain(f"cannot write report {options.csv_file}")
        job.report_failed = True
    done, failed, audio, wall = job.figures
    if job.batch_json:
        say(job, "%d files done, %d failed in %.2f s: %.1f × real time"
            % (done, failed, wall, audio / wall if wall > 0 else 0))
    if job.earlier_runs > 0:
        say(job, "the figures are the whole job's, over its %d runs: %.2f s before this one, %.2f s in it"
            % (job.earlier_runs + 1, job.earlier_seconds, job.run_seconds))


def stopped(job, finished):
    """The job was stopped by the stop signal; finished are the batches that
    ended before. Reports, says which finished, exits 128 + N."""
    number = signal_number(job.stop.signal_name)
    write_reports(job, 128 + number)
    text = f"stopped by signal {number}: {len(finished)} of {job.batch_count} batches finished"
    complain(text + (f" ({ranges(finished)})" if finished else ""))
    sys.exit(128 + number)


def finish(job, failed):
    """The reports, the closing line, and the status: 1 when failed > 0. A
    stop signal that came after the last batch had ended still gives
    128 + N: the job was not left to finish on its own."""
    stop = job.stop
    write_reports(job, 128 + signal_number(stop.signal_name) if stop.signal_name else 1 if failed else 0)
    if stop.signal_name:
        number = signal_number(stop.signal_name)
        complain(f"stopped by signal {number}: all {job.batch_count} batches had finished")
        sys.exit(128 + number)
    if failed == 0:
        say(job, f"all {job.batch_count} batches done")
        sys.exit(1 if job.report_failed else 0)
    complain(f"{failed} of {job.batch_count} batches failed")
    sys.exit(1)
