"""The batches' reports made one report of the whole job, in korvane's own
layout: every file once, in pair order, the run's figures worked out for
the job, so that merged reports merge again."""
import os
import time

from . import cli, korvane, reports
from .job import batch_name, batch_pairs
from .reports import number

# The per-file fields of a file that left no report, in korvane's order.
MISSING_FILE = ["input", "output", "bytes", "frames", "encode_seconds", "decode_seconds", "total_seconds",
                "packet_bytes", "status", "reason", "input_format", "sample_rate", "channels", "output_format"]
# The run's fields that the merge works out for the whole job; every other
# run field is the first batch report's that has it.
RUN_FIELDS_OF_OLD = ["program", "libopus", "mode", "cores", "wall_seconds", "audio_seconds",
                     "audio_seconds_per_wall_second", "files_done", "files_failed"]
# The job's own run fields, in its report whatever the batches left.
JOB_OWN_FIELDS = ["started_at", "command_line", "exit_status", "settings", "machine"]
# The run fields that tell of the korvane the job runs, its settings and
# this machine: korvane's own run here gives them when no batch reported.
KORVANE_TELLS = ("program", "libopus", "mode", "cores", "settings", "machine")
# The CSV columns a merge works out for the whole job, as in the JSON.
CSV_RECOMPUTED = ("started_at", "exit_status", "user_cpu_seconds", "system_cpu_seconds", "peak_memory_bytes",
                  "command_line", "wall_seconds", "audio_seconds", "audio_seconds_per_wall_second", "files_done",
                  "files_failed")


def missing_files(job, k, extra_keys):
    """The merged report's records for the files of batch k, which left no
    report of its own: failed, the reason naming the batch. extra_keys are
    per-file fields the other batches' reports have besides these: null."""
    reason = f"{batch_name(job, k)}: {job.batch_outcome.get(k, 'not run')}"
    records = []
    for p in batch_pairs(job, k):
        record = {"input": reports.report_text(job.paths[2 * p]),
                  "output": reports.report_text(job.paths[2 * p + 1]),
                  "bytes": number("0"), "frames": number("0"), "encode_seconds": number("0"),
                  "decode_seconds": number("0"), "total_seconds": number("0"), "packet_bytes": number("0"),
                  "status": "failed", "reason": reason, "input_format": "", "sample_rate": number("0"),
                  "channels": number("0"), "output_format": ""}
        for key in extra_keys:
            record.setdefault(key, None)
        # What its input had amiss is not known: none told.
        record["warnings"] = []
        records.append(record)
    return records


def utc_time_text(seconds):
    """A time as the reports' started_at gives it: "2026-12-25T23:25:19Z"."""
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def merged_run(job, batch_reports, status):
    """The whole job's run fields, in order, from the batches' reports
    (batch number -> report, those that left one). status is the job's exit
    status. Sums: the audio, the files done and failed (a batch without a
    report failed all its files), the processor times; the largest peak
    memory; the earliest start; the job's own command line and status; the
    wall time measured here. port_base, one run's own, is left out; machine
    is the first batch's, and over hosts machines lists each distinct
    machine the batches ran on. With no batch's report the fields are still
    there: the job's start, and what korvane's own run here tells (its
    settings, this machine, libopus); what nobody measured is null. Sets
    the job's run_seconds, wall_seconds and figures."""
    options = job.options
    run_seconds = time.time() - job.started
    wall = job.earlier_seconds + run_seconds
    job.run_seconds, job.wall_seconds = run_seconds, wall
    ordered = [r for _, r in sorted(batch_reports.items())]
    # korvane's own run stands in for the batches' reports only where none
    # is, and only for a report asked for.
    own = korvane.own_run(job) if not ordered and (options.json_file or options.csv_file) else None
    keys = list(RUN_FIELDS_OF_OLD)
    for report in ordered or ([own[0]] if own else []):
        for key in report:
            if key not in keys and key != "files":
                keys.append(key)
    keys += [key for key in JOB_OWN_FIELDS if key not in keys]
    failed = sum(len(batch_pairs(job, k)) for k in range(1, job.batch_count + 1) if k not in batch_reports)
    audio = sum(reports.value_of(r.get("audio_seconds")) for r in ordered)
    done = sum(int(reports.value_of(r.get("files_done"))) for r in ordered)
    failed += sum(int(reports.value_of(r.get("files_failed"))) for r in ordered)
    job.figures = (done, failed, audio, wall)
    version = []

    def first(key, default=None):
        for report in ordered:
            if key in report:
                return report[key]
        if key in KORVANE_TELLS and own is not None and key in own[0]:
            return own[0][key]
        if key in ("program", "libopus") and own is None and not ordered and (options.json_file or options.csv_file):
            # No run of korvane's reported: its --version still names it and its libopus.
            if not version:
                version.append(korvane.version_lines(job.korvane))
            lines = version[0]
            at = 0 if key == "program" else 1
            if len(lines) > at and lines[at].startswith(("korvane", "libopus")):
                return lines[at]
        return default

    def present(key):
        return [r[key] for r in ordered if key in r]

    run = {}
    for key in keys:
        if key == "program":
            run[key] = first(key, "korvane")
        elif key == "mode":
            run[key] = first(key, "pipeline" if options.pipeline else "default")
        elif key == "cores":
            run[key] = first(key, number(str(len(os.sched_getaffinity(0)))))
        elif key == "wall_seconds":
            run[key] = number("%.6f" % wall)
        elif key == "audio_seconds":
            run[key] = number("%.6f" % audio)
        elif key == "audio_seconds_per_wall_second":
            run[key] = number("%.1f" % (audio / wall if wall > 0 else 0))
        elif key == "files_done":
            run[key] = number("%d" % done)
        elif key == "files_failed":
            run[key] = number("%d" % failed)
        elif key == "started_at":
            times = [t for t in present(key) if isinstance(t, str)]
            run[key] = min(times) if times else first(key) if present(key) else utc_time_text(job.started)
        elif key == "command_line":
            run[key] = [reports.report_text(a) for a in job.argv]
        elif key == "exit_status":
            run[key] = number("%d" % status)
        elif key in ("user_cpu_seconds", "system_cpu_seconds"):
            run[key] = number("%.6f" % sum(reports.value_of(v) for v in present(key)))
        elif key == "peak_memory_bytes":
            peaks = [int(reports.value_of(v)) for v in present(key)]
            run[key] = number("%d" % max(peaks)) if peaks else None
        elif key == "port_base":
            continue
        elif key == "machine":
            # The first batch's, as one run's; over hosts each distinct one
            # besides, in a field of its own, so that machine keeps its shape.
            run[key] = first(key)
            if cli.distributed(options):
                machines = []
                for m in present(key):
                    if reports.json_value(m) not in (reports.json_value(x) for x in machines):
                        machines.append(m)
                run["machines"] = machines
        elif key in KORVANE_TELLS or ordered:
            run[key] = first(key)
        else:
            # A field of korvane's own run that no batch reported: that run's
            # figure, not the job's.
            run[key] = None
    return run


def merged_files(job, batch_reports):
    """Every file once, in pair order: each batch's report's records as they
    are, the files of a batch without one as failed, with the per-file
    fields of the others (of korvane's own run here, when no batch
    reported) as null."""
    extra = []
    files_of = [report["files"] for report in batch_reports.values()]
    if not batch_reports and korvane.own_run(job) is not None:
        files_of = [korvane.own_run(job)[0]["files"]]
    for files in files_of:
        for f in files:
            if isinstance(f, dict):
                extra += [key for key in f if key not in MISSING_FILE and key not in extra]
    files = []
    for k in range(1, job.batch_count + 1):
        files += batch_reports[k]["files"] if k in batch_reports else missing_files(job, k, extra)
    return files


def csv_text(job, run, batch_reports):
    """The job's CSV report: one header (the first batch CSV's; without
    any, that of korvane's own run here, else the oldest layout's), then
    every file once. A batch's records go as they are, but for the run's
    columns that the merge works out, which give the job's figures; a
    batch's CSV is taken when its JSON one is whole. The records of a batch
    without a report fill the run's columns from the merged run's objects
    (its settings, say), the others left empty."""
    tables = {}
    for k in batch_reports:
        table = reports.read_csv_report(f"{job.reports_dir}/{k}.csv")
        if table is not None:
            tables[k] = table
    header = tables[min(tables)][0] if tables else None
    if header is None and korvane.own_run(job) is not None:
        # No batch's CSV: the columns korvane's own run here writes.
        header = korvane.own_run(job)[1]
    if header is None:
        header = reports.CSV_HEADER.split(",")
    overrides = {name: reports.csv_raw(run[name]) for name in CSV_RECOMPUTED if name in header and name in run}
    from_run = {}
    for value in run.values():
        if isinstance(value, dict):
            from_run.update({key: reports.csv_raw(v) for key, v in value.items()})
    lines = [",".join(reports.csv_field(c) for c in header)]
    for k in range(1, job.batch_count + 1):
        if k in tables:
            columns, records = tables[k]
            rows = [dict(zip(columns, record)) for record in records]
        else:
            rows = [{**from_run, **{key: reports.csv_raw(v) for key, v in f.items()}} for f in missing_files(job, k, [])]
        for by_name in rows:
            by_name.update(overrides)
            lines.append(",".join(reports.csv_field(by_name.get(name, "")) for name in header))
    return "\n".join(lines) + "\n"
