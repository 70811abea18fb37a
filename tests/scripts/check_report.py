#!/usr/bin/env python3
"""check_report.py JSON CSV PAIRS STATUSES: a job's merged reports, read back
by Python's json and csv modules, against what the job was given.

PAIRS is a file of the job's paths, NUL-separated (input, output, ...);
STATUSES the status each file must have, comma-separated (done, failed).
Checks that both reports hold every file once, in pair order, with those
statuses; that the run's figures agree with the files (done and failed
counted, audio seconds summed from the bytes, the rate from the wall time);
and that the CSV says what the JSON says. Exit status 0, or 1 with a line
naming the first disagreement.
"""
import csv
import json
import sys

BYTES_PER_SECOND = 48000 * 2 * 2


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
    audio = sum(f["bytes"] for f in files) / BYTES_PER_SECOND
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

    with open(csv_path, newline="", encoding="utf-8", errors="surrogateescape") as f:
        rows = list(csv.reader(f))
    header = ("input,output,bytes,frames,encode_seconds,decode_seconds,total_seconds,packet_bytes,status,reason,"
              "input_format,sample_rate,channels,output_format")
    if rows[0] != header.split(","):
        fail(f"CSV header {rows[0]}")
    body = [(r[0], r[1], int(r[2]), r[8]) for r in rows[1:]]
    from_json = [(f["input"], f["output"], f["bytes"], f["status"]) for f in files]
    if body != from_json:
        fail(f"the CSV report's records {body!r} are not the JSON report's {from_json!r}")


if __name__ == "__main__":
    main()
