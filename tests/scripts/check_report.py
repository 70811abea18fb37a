#!/usr/bin/env python3
"""check_report.py JSON CSV PAIRS STATUSES [EXIT [unreported]]: a run's or a job's reports,
read back by Python's json and csv modules, against what the job was given.

PAIRS is a file of the job's paths, NUL-separated (input, output, ...);
STATUSES the status each file must have, comma-separated (done, failed);
EXIT, when given, the exit status the report must tell; "unreported" after
it, a job none of whose batches left a report: every file failed with a
reason naming its batch, no processor time and a null peak memory (nobody
measured them), all the other run fields there as for any run.
Checks that both reports hold every file once, in pair order, with those
statuses; that the run's figures agree with the files (done and failed
counted, audio seconds summed from the bytes of the files done, the rate from the wall time);
that the run's own figures are all there, of their types (its settings,
machine, start, command line, status, processor time and peak memory, each
file's bitrate and real-time factor); and that the CSV says what the JSON
says, the run's figures on every record. Exit status 0, or 1 with a line
naming the first disagreement.
"""
import csv
import json
import sys

BYTES_PER_SECOND = 48000 * 2 * 2
FILE_HEADER = ("input,output,bytes,frames,encode_seconds,decode_seconds,total_seconds,packet_bytes,status,reason,"
               "input_format,sample_rate,channels,output_format,bitrate_bps,realtime_factor,encode_cpu_seconds,"
               "decode_cpu_seconds").split(",")
SETTINGS = ["bitrate", "complexity", "frame_ms", "vbr", "application", "loss_percent", "loss_seed"]
MACHINE = ["cpu_model", "processors", "kernel", "host"]
RUN_FIGURES = ["started_at", "exit_status", "user_cpu_seconds", "system_cpu_seconds", "peak_memory_bytes",
               "command_line"]
# The file's own again, after the run's figures.
FILE_TAIL = ["warnings"]


def same(a, b):
    """A JSON value and its CSV field: numbers by value, null as empty."""
    if a is None:
        return b == ""
    if isinstance(a, (int, float)):
        return b != "" and float(a) == float(b)
    return a == b


def check_run_figures(report, unreported):
    """The run's own figures: all there, of their types. unreported: no
    batch of the job left a report, so none measured the processor time or
    the peak memory."""
    number = (int, float)
    kinds = {"started_at": str, "command_line": list, "exit_status": int, "user_cpu_seconds": number,
             "system_cpu_seconds": number, "peak_memory_bytes": int, "settings": dict, "machine": dict,
             "libopus": str}
    if unreported:
        kinds["peak_memory_bytes"] = type(None)
    for key, kind in kinds.items():
        if not isinstance(report.get(key), kind):
            fail(f"{key} in the JSON report is {report.get(key)!r}")
    if list(report["settings"]) != SETTINGS or list(report["machine"]) != MACHINE:
        fail(f"settings {report['settings']}, machine {report['machine']}")
    if not all(isinstance(a, str) for a in report["command_line"]) or not report["command_line"]:
        fail(f"command_line {report['command_line']!r}")
    if unreported:
        if report["user_cpu_seconds"] != 0 or report["system_cpu_seconds"] != 0:
            fail("processor time without a batch's report")
        for f in report["files"]:
            if f["status"] != "failed" or not f["reason"].startswith("batch "):
                fail(f"{f['input']!r} without its batch's report: {f['status']}, {f['reason']!r}")
    elif report["user_cpu_seconds"] < 0 or report["system_cpu_seconds"] < 0 or report["peak_memory_bytes"] <= 0:
        fail("negative processor time or no peak memory")
    for f in report["files"]:
        for key in ("bitrate_bps", "realtime_factor"):
            if (f[key] is None) != (f["status"] == "failed") or (f[key] is not None and f[key] < 0):
                fail(f"{key} {f[key]!r} of {f['input']!r} ({f['status']})")
        # The codec's own time: known for every file done (its workers told it).
        for key in ("encode_cpu_seconds", "decode_cpu_seconds"):
            if key not in f or (f[key] is None and f["status"] == "done") or (f[key] is not None and f[key] < 0):
                fail(f"{key} {f.get(key)!r} of {f['input']!r} ({f['status']})")
        if not isinstance(f.get("warnings"), list) or not all(isinstance(w, str) for w in f["warnings"]):
            fail(f"warnings {f.get('warnings')!r} of {f['input']!r}")


def fail(why):
    sys.exit(f"check_report.py: {why}")


def main():
    json_path, csv_path, pairs_path, statuses = sys.argv[1:5]
    with open(pairs_path, "rb") as f:
        paths = [p.decode(errors="surrogateescape") for p in f.read().split(b"\0")[:-1]]
    pairs = list(zip(paths[0::2], paths[1::2]))
    statuses = statuses.split(",")
    with open(json_path, encoding="utf-8", errors="surrogateescape") as f:
        report = json.load(f)
    files = report["files"]
    got = [(f["input"], f["output"]) for f in files]
    if got != pairs:
        fail(f"the JSON report's files {got!r} are not the pairs {pairs!r}")
    if [f["status"] for f in files] != statuses:
        fail(f"statuses {[f['status'] for f in files]} in the JSON report, not {statuses}")
    for f in files:
        if f["status"] == "failed" and not f["reason"]:
            fail(f"{f['input']!r} failed without a reason")
    done = statuses.count("done")
    if (report["files_done"], report["files_failed"]) != (done, len(statuses) - done):
        fail(f"files_done {report['files_done']}, files_failed {report['files_failed']}")
    audio = sum(f["bytes"] for f in files if f["status"] == "done") / BYTES_PER_SECOND
    if abs(report["audio_seconds"] - audio) > 1e-3:
        fail(f"audio_seconds {report['audio_seconds']}, the files sum to {audio}")
    if report["wall_seconds"] <= 0:
        fail(f"wall_seconds {report['wall_seconds']}")
    rate = report["audio_seconds"] / report["wall_seconds"]
    if abs(report["audio_seconds_per_wall_second"] - rate) > 0.051 + rate * 1e-3:
        fail(f"audio_seconds_per_wall_second {report['audio_seconds_per_wall_second']}, not {rate}")
    for key in ("program", "libopus", "mode", "cores"):
        if key not in report:
            fail(f"no {key} in the JSON report")
    unreported = len(sys.argv) > 6 and sys.argv[6] == "unreported"
    check_run_figures(report, unreported)
    if len(sys.argv) > 5 and report["exit_status"] != int(sys.argv[5]):
        fail(f"exit_status {report['exit_status']}, not {sys.argv[5]}")

    with open(csv_path, newline="", encoding="utf-8", errors="surrogateescape") as f:
        rows = list(csv.reader(f))
    header = FILE_HEADER + SETTINGS + MACHINE + RUN_FIGURES + FILE_TAIL
    if rows[0] != header:
        fail(f"CSV header {rows[0]}")
    body = [(r[0], r[1], int(r[2]), r[8]) for r in rows[1:]]
    from_json = [(f["input"], f["output"], f["bytes"], f["status"]) for f in files]
    if body != from_json:
        fail(f"the CSV report's records {body!r} are not the JSON report's {from_json!r}")
    run = [report["settings"][k] for k in SETTINGS] + [report["machine"][k] for k in MACHINE] + \
          [report[k] for k in RUN_FIGURES[:-1]]
    for f, row in zip(files, rows[1:]):
        if len(row) != len(header):
            fail(f"a CSV record of {len(row)} fields: {row!r}")
        want = [f[k] for k in FILE_HEADER[14:]] + run
        for key, a, b in zip(header[14:], want, row[14:]):
            if not same(a, b):
                fail(f"{key} of {f['input']!r}: {b!r} in the CSV, {a!r} in the JSON")
        if json.loads(row[-2]) != report["command_line"]:
            fail(f"command_line {row[-2]!r} in the CSV")
        if json.loads(row[-1]) != f["warnings"]:
            fail(f"warnings {row[-1]!r} of {f['input']!r} in the CSV, {f['warnings']!r} in the JSON")


if __name__ == "__main__":
    main()
