#!/usr/bin/env python3
"""A stand-in for korvane that writes its run reports (--json, --csv) in
korvane's exact layout without coding anything, so that korvane-batch's
merge can be tested before and apart from korvane's own reports.

Takes -q/--quiet, -p/--pipeline, --json FILE, --csv FILE (also --opt=FILE),
--help and --, then pairs. Each readable, non-empty input is copied to its
output's last component in the working directory and reported done (its
figures made up, but consistent: frames from the bytes, packet bytes 100 a
frame); any other is reported failed. A pair whose input is named "crash"
makes the run exit 1 at once, with no report, as does any run while
FAKE_KORVANE_CRASH is set. When FAKE_KORVANE_LOG is set,
each run appends its arguments there as one JSON line.

With FAKE_KORVANE_RUN_FIELDS set, the reports carry instead run fields
that tell the batches apart and some no merge knows (run_fields), worked
out from the batch number K of the JSON report's name (K.json), and two
per-file fields; the CSV has them as columns after its fourteen.
"""
import json
import os
import shutil
import sys

FRAME = 11520
SETTINGS = (b'{"bitrate": 64000, "complexity": 9, "frame_ms": 60, "vbr": "cvbr", "application": "audio", '
            b'"loss_percent": 0, "loss_seed": 0}')
MACHINE = b'{"cpu_model": "Fake CPU", "processors": 4, "kernel": "Linux 0.0", "host": "fakehost"}'
CSV_RUN_HEADER = (b"bitrate,complexity,frame_ms,vbr,application,loss_percent,loss_seed,cpu_model,processors,"
                  b"kernel,host,started_at,exit_status,user_cpu_seconds,system_cpu_seconds,peak_memory_bytes,"
                  b"command_line")
BYTES_PER_SECOND = 48000 * 2 * 2


def json_bytes(text):
    """A path's bytes as a JSON string: the report's escaping, bytes from
    0x80 up as they are."""
    out = bytearray(b'"')
    for b in os.fsencode(text):
        if b in b'"\\':
            out += b"\\" + bytes([b])
        elif b < 0x20:
            named = {8: b"\\b", 9: b"\\t", 10: b"\\n", 12: b"\\f", 13: b"\\r"}
            out += named.get(b, b"\\u%04x" % b)
        else:
            out.append(b)
    return bytes(out + b'"')


def csv_bytes(text):
    raw = os.fsencode(text)
    if any(c in raw for c in b',"\r\n'):
        return b'"' + raw.replace(b'"', b'""') + b'"'
    return raw


def run_fields(json_path, exit_status):
    """The newer run fields as korvane writes them, for batch K: the later
    the batch, the earlier its start; batch 2 has the largest peak."""
    k = int(os.path.basename(json_path or "1.json").split(".")[0])
    return [(b"started_at", b'"2026-12-25T10:00:%02dZ"' % (30 - k)),
            (b"command_line", b'["korvane", "batch %d"]' % k),
            (b"exit_status", b"%d" % exit_status),
            (b"user_cpu_seconds", b"%.6f" % (0.25 * k)),
            (b"system_cpu_seconds", b"0.125000"),
            (b"peak_memory_bytes", b"%d" % {2: 5000}.get(k, 1000 * k)),
            (b"port_base", b"%d" % (40000 + 128 * k)),
            (b"settings", b'{"bitrate": %d, "vbr": "cvbr"}' % (64000 + k)),
            (b"machine", b'{"cpu_model": "fake", "host": "host %d"}' % k),
            (b"unknown_field", b"%d" % k)]


def write_json_report(json_path, files, pipeline, done, audio, wall, run_text, file_extra):
    """korvane's JSON report of files: run_text the run's fields after
    files_failed (each a line ending in ",\n"), file_extra(f) what a file's
    record holds after output_format (", ..." or empty)."""
    lines = []
    for f in files:
        seconds = b"0.010" if f["status"] == "done" else b"0"
        total = b"0.020" if f["status"] == "done" else b"0"
        reason = b"null" if f["reason"] is None else json_bytes(f["reason"])
        lines.append(b'    {"input": %s, "output": %s, "bytes": %d, "frames": %d, '
                     b'"encode_seconds": %s, "decode_seconds": %s, "total_seconds": %s, '
                     b'"packet_bytes": %d, "status": "%s", "reason": %s, "input_format": "raw", '
                     b'"sample_rate": 48000, "channels": 2, "output_format": "raw"%s}'
                     % (json_bytes(f["input"]), json_bytes(f["output"]), f["bytes"],
                        f["frames"], seconds, seconds, total, f["packet_bytes"],
                        f["status"].encode(), reason, file_extra(f)))
    head = (b'{\n  "program": "korvane 0.0.0-fake",\n  "libopus": "libopus 1.3.1",\n'
            b'  "mode": "%s",\n  "cores": 4,\n  "wall_seconds": %.6f,\n'
            b'  "audio_seconds": %.6f,\n  "audio_seconds_per_wall_second": %.1f,\n'
            b'  "files_done": %d,\n  "files_failed": %d,\n%s  "files": [\n'
            % (b"pipeline" if pipeline else b"default", wall, audio, audio / wall,
               done, len(files) - done, run_text))
    with open(json_path, "wb") as out:
        out.write(head + b",\n".join(lines) + b"\n  ]\n}\n")


def write_marked_reports(json_path, csv_path, files, pipeline, done, audio, wall):
    """The reports of FAKE_KORVANE_RUN_FIELDS (see above)."""
    run = run_fields(json_path, 0 if done == len(files) else 1)
    if json_path:
        write_json_report(json_path, files, pipeline, done, audio, wall,
                          b"".join(b'  "%s": %s,\n' % field for field in run),
                          lambda f: b', "bitrate_bps": 26749.50, "realtime_factor": null')
    if csv_path:
        with open(csv_path, "wb") as out:
            out.write(b"input,output,bytes,frames,encode_seconds,decode_seconds,"
                      b"total_seconds,packet_bytes,status,reason,input_format,sample_rate,channels,output_format"
                      b",bitrate_bps,bitrate,host,started_at,exit_status,peak_memory_bytes,command_line\n")
            fields = dict(run)
            for f in files:
                good = f["status"] == "done"
                columns = b",26749.50,%s,%s,%s,%s,%s,%s" % (
                    fields[b"settings"].split(b" ")[1].rstrip(b","),
                    csv_bytes(fields[b"machine"].split(b": ")[-1][1:-2].decode()), fields[b"started_at"][1:-1],
                    fields[b"exit_status"], fields[b"peak_memory_bytes"], csv_bytes(fields[b"command_line"].decode()))
                out.write(b"%s,%s,%d,%d,%s,%s,%s,%d,%s,%s,raw,48000,2,raw%s\n" % (
                    csv_bytes(f["input"]), csv_bytes(f["output"]), f["bytes"], f["frames"],
                    b"0.010" if good else b"0", b"0.010" if good else b"0",
                    b"0.020" if good else b"0", f["packet_bytes"], f["status"].encode(),
                    b"" if f["reason"] is None else csv_bytes(f["reason"]), columns))


def main(argv):
    if os.environ.get("FAKE_KORVANE_LOG"):
        with open(os.environ["FAKE_KORVANE_LOG"], "a") as log:
            log.write(json.dumps(argv) + "\n")
    quiet = pipeline = False
    json_path = csv_path = None
    i = 0
    while i < len(argv) and argv[i].startswith("-") and argv[i] != "-":
        word = argv[i]
        i += 1
        if word == "--":
            break
        if word == "--help":
            print("Usage: korvane [options] input1 output1 ...\n"
                  "  -q, --quiet\n  -p, --pipeline\n  --raw\n  --json FILE\n  --csv FILE")
            return 0
        if word in ("-q", "--quiet"):
            quiet = True
        elif word in ("-p", "--pipeline"):
            pipeline = True
        elif word == "--raw":
            pass
        elif word.split("=")[0] in ("--json", "--csv"):
            name, _, value = word.partition("=")
            if not value:
                value, i = argv[i], i + 1
            if name == "--json":
                json_path = value
            else:
                csv_path = value
        else:
            print(f"korvane: unknown option: {word}", file=sys.stderr)
            return 2
    pairs = argv[i:]
    files = []
    for k in range(0, len(pairs), 2):
        source, target = pairs[k], pairs[k + 1]
        if source == "crash" or os.environ.get("FAKE_KORVANE_CRASH"):
            return 1
        record = {"input": source, "output": target, "bytes": 0, "frames": 0,
                  "packet_bytes": 0, "status": "failed", "reason": None}
        try:
            size = os.path.getsize(source)
            if size == 0:
                raise OSError("empty")
            shutil.copyfile(source, os.path.basename(target))
            frames = (size + FRAME - 1) // FRAME
            record.update(bytes=size, frames=frames, packet_bytes=100 * frames, status="done")
        except OSError as e:
            record["reason"] = f"cannot read input {source}: {e.strerror or e}"
        files.append(record)
    done = sum(f["status"] == "done" for f in files)
    status = 0 if done == len(files) else 1
    command_line = b"[" + b", ".join(json_bytes(a) for a in ["korvane"] + argv) + b"]"
    peak = 1000000 * len(files)  # a run's peak grows with its files, so a batch's tells it apart
    audio = sum(f["bytes"] for f in files) / BYTES_PER_SECOND
    wall = 0.5
    if os.environ.get("FAKE_KORVANE_RUN_FIELDS"):
        write_marked_reports(json_path, csv_path, files, pipeline, done, audio, wall)
    else:
        if json_path:
            def extra(f):
                good = f["status"] == "done"
                return (b', "bitrate_bps": %s, "realtime_factor": %s, "encode_cpu_seconds": %s, "decode_cpu_seconds": %s, '
                        b'"warnings": []'
                        % (b"13333.3" if good else b"null", b"1.000" if good else b"null",
                           b"0.004000" if good else b"null", b"0.002000" if good else b"null"))
            run_text = (b'  "started_at": "2026-01-01T00:00:00Z",\n  "command_line": %s,\n'
                        b'  "exit_status": %d,\n  "user_cpu_seconds": 0.250000,\n'
                        b'  "system_cpu_seconds": 0.125000,\n  "peak_memory_bytes": %d,\n'
                        b'  "settings": %s,\n  "machine": %s,\n' % (command_line, status, peak, SETTINGS, MACHINE))
            write_json_report(json_path, files, pipeline, done, audio, wall, run_text, extra)
        if csv_path:
            with open(csv_path, "wb") as out:
                out.write(b"input,output,bytes,frames,encode_seconds,decode_seconds,"
                          b"total_seconds,packet_bytes,status,reason,input_format,sample_rate,channels,output_format,"
                          b"bitrate_bps,realtime_factor,encode_cpu_seconds,decode_cpu_seconds," + CSV_RUN_HEADER + b",warnings\n")
                run_columns = (b"64000,9,60,cvbr,audio,0,0,Fake CPU,4,Linux 0.0,fakehost,2026-01-01T00:00:00Z,"
                               b"%d,0.250000,0.125000,%d,%s" % (status, peak, csv_bytes(command_line.decode(errors="surrogateescape"))))
                for f in files:
                    good = f["status"] == "done"
                    out.write(b"%s,%s,%d,%d,%s,%s,%s,%d,%s,%s,raw,48000,2,raw,%s,%s,%s,%s,%s,[]\n" % (
                        csv_bytes(f["input"]), csv_bytes(f["output"]), f["bytes"], f["frames"],
                        b"0.010" if good else b"0", b"0.010" if good else b"0",
                        b"0.020" if good else b"0", f["packet_bytes"], f["status"].encode(),
                        b"" if f["reason"] is None else csv_bytes(f["reason"]),
                        b"13333.3" if good else b"", b"1.000" if good else b"",
                        b"0.004000" if good else b"", b"0.002000" if good else b"", run_columns))
    if not quiet:
        print(f"{done} files done, {len(files) - done} failed in {wall:.2f} s: "
              f"{audio / wall:.1f} × real time")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
