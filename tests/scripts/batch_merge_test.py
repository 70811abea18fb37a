#!/usr/bin/env python3
"""korvane-batch's merged reports, byte for byte, from the reports of a
stand-in korvane (fake_korvane.py, korvane's layout without coding): batches
that left a report and batches that left none, names that the reports escape
(not UTF-8, a backslash, a quote, a comma, a line break), and the run fields
the merge works out for the job (sums, the largest peak, the earliest start,
the job's own command line and status, the first batch's others, port_base
left out; in the CSV the job's on every record, the rest each batch's own).
Only the wall time and the rate that follows from it, measured by the job,
are left out of the comparison, and checked against the summary line.
Usage: batch_merge_test.py [BIN_DIR] [unittest options]."""
import os
import re
import sys
import time
import unittest

sys.dont_write_bytecode = True
import batch_fixture as bf  # noqa: E402

SOURCE = bf.command_dir()
# The command as run from the working directory: its path is the first
# word of the reports' command line.
COMMAND = "../bin/korvane-batch"
ONE_SECOND = b"\1" * 192000

# One file's figures as the stand-in reports them, after input and output.
DONE = ('"bytes": 192000, "frames": 17, "encode_seconds": 0.010, "decode_seconds": 0.010, "total_seconds": 0.020, '
        '"packet_bytes": 1700, "status": "done", "reason": null, "input_format": "raw", "sample_rate": 48000, '
        '"channels": 2, "output_format": "raw"')
UNREAD = ('"bytes": 0, "frames": 0, "encode_seconds": 0, "decode_seconds": 0, "total_seconds": 0, "packet_bytes": 0, '
          '"status": "failed", "reason": "cannot read input missing: No such file or directory", "input_format": '
          '"raw", "sample_rate": 48000, "channels": 2, "output_format": "raw"')
# What the merge gives a file of a batch that left no report.
NOT_REPORTED = ('"bytes": 0, "frames": 0, "encode_seconds": 0, "decode_seconds": 0, "total_seconds": 0, '
                '"packet_bytes": 0, "status": "failed", "reason": "{batch}: korvane exited with status 1", '
                '"input_format": "", "sample_rate": 0, "channels": 0, "output_format": ""')
FAKE_EXTRA_DONE = ', "bitrate_bps": 13333.3, "realtime_factor": 1.000, "encode_cpu_seconds": 0.004000, ' \
                  '"decode_cpu_seconds": 0.002000, "warnings": []'
FAKE_EXTRA_NULL = ', "bitrate_bps": null, "realtime_factor": null, "encode_cpu_seconds": null, ' \
                  '"decode_cpu_seconds": null, "warnings": []'
FAKE_SETTINGS = ('{"bitrate": 64000, "complexity": 9, "frame_ms": 60, "vbr": "cvbr", "application": "audio", '
                 '"loss_percent": 0, "loss_seed": 0}')
FAKE_MACHINE = '{"cpu_model": "Fake CPU", "processors": 4, "kernel": "Linux 0.0", "host": "fakehost"}'
FAKE_CSV_HEADER = ("input,output,bytes,frames,encode_seconds,decode_seconds,total_seconds,packet_bytes,status,reason,"
                   "input_format,sample_rate,channels,output_format,bitrate_bps,realtime_factor,encode_cpu_seconds,"
                   "decode_cpu_seconds,bitrate,complexity,frame_ms,vbr,application,loss_percent,loss_seed,cpu_model,"
                   "processors,kernel,host,started_at,exit_status,user_cpu_seconds,system_cpu_seconds,"
                   "peak_memory_bytes,command_line,warnings")
FAKE_CSV_SETTINGS = "64000,9,60,cvbr,audio,0,0,Fake CPU,4,Linux 0.0,fakehost"


def json_report(run, files):
    """A report's text in the layout korvane writes: run fields, a line each,
    then files, a line each."""
    return "{\n" + "".join(f"  {line},\n" for line in run) + '  "files": [\n' + \
        ",\n".join(f"    {{{f}}}" for f in files) + "\n  ]\n}\n"


def without_wall_time(text):
    """The JSON report with its wall time and rate taken out: (text, wall seconds, rate)."""
    wall = re.search(r'\n  "wall_seconds": ([0-9]+\.[0-9]{6}),\n', text)
    rate = re.search(r'\n  "audio_seconds_per_wall_second": ([0-9]+\.[0-9]),\n', text)
    if not wall or not rate:
        return text, None, None
    text = text.replace(wall.group(0), '\n  "wall_seconds": W,\n').replace(rate.group(0),
                                                                         '\n  "audio_seconds_per_wall_second": R,\n')
    return text, float(wall.group(1)), float(rate.group(1))


class merged_reports(unittest.TestCase):
    def setUp(self):
        self.f = bf.make_fixture(self, SOURCE)
        bf.write(self.f, 'a, "b"', ONE_SECOND)
        bf.write(self.f, "c", ONE_SECOND)

    def merge(self, args, env=None, status=1):
        """korvane-batch ARGS, run as COMMAND, ends with status; its JSON
        report without the wall time, the wall time and rate, its CSV
        report, and its lines of its own on standard output and error."""
        started = time.time()
        got, out, err = bf.run_batch(self.f, args, env=env, command=COMMAND)
        self.assertEqual(got, status, err)
        json_text, wall, rate = without_wall_time(bf.read(self.f, "r.json").decode("utf-8", "surrogateescape"))
        self.assertIsNotNone(wall, json_text)
        self.assertLessEqual(wall, time.time() - started + 0.001)
        csv_text = bf.read(self.f, "r.csv").decode("utf-8", "surrogateescape")
        own = [line for line in out.splitlines() if line.startswith("korvane-batch: ")]
        return json_text, (wall, rate), csv_text, own, err.splitlines()

    def test_batches_with_and_without_reports_and_names_escaped(self):
        # Batch 1 reports a file done and one failed, batch 2 leaves no
        # report (its names escaped by the merge: a byte outside UTF-8, a
        # backslash before x doubled; quoted in the CSV for a line break
        # alone), batch 3 reports a file done.
        odd_name = 'back\\x\n.out'
        args = ["-n", "2", "--json", "r.json", "--csv", "r.csv", "--", 'a, "b"', "o 1", "missing", "o2",
                "crash", "o\udcff.out", "crash", odd_name, "c", "o5"]
        json_text, (wall, rate), csv_text, own, errors = self.merge(args)
        command_json = ('["../bin/korvane-batch", "-n", "2", "--json", "r.json", "--csv", "r.csv", "--", '
                        '"a, \\"b\\"", "o 1", "missing", "o2", "crash", "o\\\\xff.out", "crash", '
                        '"back\\\\\\\\x\\n.out", "c", "o5"]')
        batch_2 = NOT_REPORTED.replace("{batch}", "batch 2 of 3 (pairs 3-4)")
        self.assertEqual(json_text, json_report(
            ['"program": "korvane 0.0.0-fake"', '"libopus": "libopus 1.3.1"', '"mode": "default"', '"cores": 4',
             '"wall_seconds": W', '"audio_seconds": 2.000000', '"audio_seconds_per_wall_second": R',
             '"files_done": 2', '"files_failed": 3', '"started_at": "2026-01-01T00:00:00Z"',
             f'"command_line": {command_json}', '"exit_status": 1', '"user_cpu_seconds": 0.500000',
             '"system_cpu_seconds": 0.250000', '"peak_memory_bytes": 2000000', f'"settings": {FAKE_SETTINGS}',
             f'"machine": {FAKE_MACHINE}'],
            [f'"input": "a, \\"b\\"", "output": "o 1", {DONE}{FAKE_EXTRA_DONE}',
             f'"input": "missing", "output": "o2", {UNREAD}{FAKE_EXTRA_NULL}',
             f'"input": "crash", "output": "o\\\\xff.out", {batch_2}{FAKE_EXTRA_NULL}',
             f'"input": "crash", "output": "back\\\\\\\\x\\n.out", {batch_2}{FAKE_EXTRA_NULL}',
             f'"input": "c", "output": "o5", {DONE}{FAKE_EXTRA_DONE}']))
        command_csv = '"' + command_json.replace('"', '""') + '"'
        job = f"2026-01-01T00:00:00Z,1,0.500000,0.250000,2000000,{command_csv},[]"
        not_reported = "0,0,0,0,0,0,failed,batch 2 of 3 (pairs 3-4): korvane exited with status 1,,0,0,,,,,"
        self.assertEqual(csv_text, "\n".join([
            FAKE_CSV_HEADER,
            f'"a, ""b""",o 1,192000,17,0.010,0.010,0.020,1700,done,,raw,48000,2,raw,13333.3,1.000,0.004000,0.002000,'
            f'{FAKE_CSV_SETTINGS},{job}',
            f"missing,o2,0,0,0,0,0,0,failed,cannot read input missing: No such file or directory,raw,48000,2,raw,,,,,"
            f"{FAKE_CSV_SETTINGS},{job}",
            f"crash,o\\xff.out,{not_reported},{FAKE_CSV_SETTINGS},{job}",
            f'crash,"back\\\\x\n.out",{not_reported},{FAKE_CSV_SETTINGS},{job}',
            f"c,o5,192000,17,0.010,0.010,0.020,1700,done,,raw,48000,2,raw,13333.3,1.000,0.004000,0.002000,"
            f"{FAKE_CSV_SETTINGS},{job}",
            ""]))
        # The summary tells the report's figures; the rate is the audio over
        # the wall time (each rounded as written).
        self.assertEqual(own[:3], ["korvane-batch: batch 1 of 3 (pairs 1-2)", "korvane-batch: batch 2 of 3 (pairs 3-4)",
                                   "korvane-batch: batch 3 of 3 (pairs 5-5)"])
        summary = re.fullmatch(r"korvane-batch: 2 files done, 3 failed in ([0-9]+\.[0-9]{2}) s: ([0-9]+\.[0-9]) × "
                               r"real time", own[3])
        self.assertIsNotNone(summary, own)
        self.assertEqual(len(own), 4, own)
        self.assertAlmostEqual(float(summary.group(1)), wall, delta=0.0051)
        self.assertAlmostEqual(float(summary.group(2)), rate, delta=0.051)
        self.assertAlmostEqual(rate, 2 / wall, delta=0.051)
        self.assertEqual(errors, ["korvane-batch: batch 1 of 3 (pairs 1-2) failed: korvane exited with status 1",
                                  "korvane-batch: batch 2 of 3 (pairs 3-4) failed: korvane exited with status 1",
                                  "korvane-batch: 2 of 3 batches failed"])

    def test_no_batch_left_a_report(self):
        # The job's own start, command line and status; the settings,
        # machine, libopus and CSV columns of the stand-in's own run here; no
        # processor time measured, no peak.
        before = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 1))
        json_text, (wall, rate), csv_text, own, errors = self.merge(
            ["-q", "-n", "1", "--json", "r.json", "--csv", "r.csv", "--", "crash", "u1", "crash", "u\\2"])
        after = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 1))
        started = re.search(r'\n  "started_at": "([0-9T:Z-]+)",\n', json_text).group(1)
        self.assertTrue(before <= started <= after, (before, started, after))
        json_text = json_text.replace(started, "START")
        command_json = ('["../bin/korvane-batch", "-q", "-n", "1", "--json", "r.json", "--csv", "r.csv", "--", '
                        '"crash", "u1", "crash", "u\\\\2"]')
        self.assertEqual(json_text, json_report(
            ['"program": "korvane 0.0.0-fake"', '"libopus": "libopus 1.3.1"', '"mode": "default"', '"cores": 4',
             '"wall_seconds": W', '"audio_seconds": 0.000000', '"audio_seconds_per_wall_second": R',
             '"files_done": 0', '"files_failed": 2', '"started_at": "START"', f'"command_line": {command_json}',
             '"exit_status": 1', '"user_cpu_seconds": 0.000000', '"system_cpu_seconds": 0.000000',
             '"peak_memory_bytes": null', f'"settings": {FAKE_SETTINGS}', f'"machine": {FAKE_MACHINE}'],
            ['"input": "crash", "output": "u1", ' + NOT_REPORTED.replace("{batch}", "batch 1 of 2 (pairs 1-1)") +
             FAKE_EXTRA_NULL,
             '"input": "crash", "output": "u\\\\2", ' + NOT_REPORTED.replace("{batch}", "batch 2 of 2 (pairs 2-2)") +
             FAKE_EXTRA_NULL]))
        self.assertEqual(rate, 0.0)
        command_csv = '"' + command_json.replace('"', '""') + '"'
        job = f"{started},1,0.000000,0.000000,,{command_csv},[]"
        self.assertEqual(csv_text, "\n".join([
            FAKE_CSV_HEADER,
            f"crash,u1,0,0,0,0,0,0,failed,batch 1 of 2 (pairs 1-1): korvane exited with status 1,,0,0,,,,,,"
            f"{FAKE_CSV_SETTINGS},{job}",
            f"crash,u\\2,0,0,0,0,0,0,failed,batch 2 of 2 (pairs 2-2): korvane exited with status 1,,0,0,,,,,,"
            f"{FAKE_CSV_SETTINGS},{job}",
            ""]))
        self.assertEqual((own, errors[-1]), ([], "korvane-batch: 2 of 2 batches failed"))

    def test_the_run_fields_worked_out_for_the_job(self):
        # The stand-in's batch K starts at 10:00:(30 - K) and takes 0.25 K s
        # of user time; batch 2 has the largest peak; each has a port base,
        # settings and machine of its own and a field no merge knows. Batch
        # 3 leaves no report.
        json_text, _, csv_text, _, _ = self.merge(
            ["-q", "-n", "2", "--json", "r.json", "--csv", "r.csv", "--", 'a, "b"', "f1", "c", "f2", "c", "f3",
             "missing", "f4", "crash", "f5", "c", "f6"], env={"FAKE_KORVANE_RUN_FIELDS": "1"})
        command_json = ('["../bin/korvane-batch", "-q", "-n", "2", "--json", "r.json", "--csv", "r.csv", "--", '
                        '"a, \\"b\\"", "f1", "c", "f2", "c", "f3", "missing", "f4", "crash", "f5", "c", "f6"]')
        marked = ', "bitrate_bps": 26749.50, "realtime_factor": null'
        batch_3 = NOT_REPORTED.replace("{batch}", "batch 3 of 3 (pairs 5-6)")
        self.assertEqual(json_text, json_report(
            ['"program": "korvane 0.0.0-fake"', '"libopus": "libopus 1.3.1"', '"mode": "default"', '"cores": 4',
             '"wall_seconds": W', '"audio_seconds": 3.000000', '"audio_seconds_per_wall_second": R',
             '"files_done": 3', '"files_failed": 3', '"started_at": "2026-12-25T10:00:28Z"',
             f'"command_line": {command_json}', '"exit_status": 1', '"user_cpu_seconds": 0.750000',
             '"system_cpu_seconds": 0.250000', '"peak_memory_bytes": 5000',
             '"settings": {"bitrate": 64001, "vbr": "cvbr"}', '"machine": {"cpu_model": "fake", "host": "host 1"}',
             '"unknown_field": 1'],
            [f'"input": "a, \\"b\\"", "output": "f1", {DONE}{marked}', f'"input": "c", "output": "f2", {DONE}{marked}',
             f'"input": "c", "output": "f3", {DONE}{marked}', f'"input": "missing", "output": "f4", {UNREAD}{marked}',
             f'"input": "crash", "output": "f5", {batch_3}, "bitrate_bps": null, "realtime_factor": null, '
             '"warnings": []',
             f'"input": "c", "output": "f6", {batch_3}, "bitrate_bps": null, "realtime_factor": null, '
             '"warnings": []']))
        job = "2026-12-25T10:00:28Z,1,5000," + '"' + command_json.replace('"', '""') + '"'
        done = "192000,17,0.010,0.010,0.020,1700,done,,raw,48000,2,raw,26749.50"
        unread = "0,0,0,0,0,0,failed,cannot read input missing: No such file or directory,raw,48000,2,raw,26749.50"
        not_reported = "0,0,0,0,0,0,failed,batch 3 of 3 (pairs 5-6): korvane exited with status 1,,0,0,,"
        self.assertEqual(csv_text, "\n".join([
            "input,output,bytes,frames,encode_seconds,decode_seconds,total_seconds,packet_bytes,status,reason,"
            "input_format,sample_rate,channels,output_format,bitrate_bps,bitrate,host,started_at,exit_status,"
            "peak_memory_bytes,command_line",
            f'"a, ""b""",f1,{done},64001,host 1,{job}', f"c,f2,{done},64001,host 1,{job}",
            f"c,f3,{done},64002,host 2,{job}", f"missing,f4,{unread},64002,host 2,{job}",
            f"crash,f5,{not_reported},64001,host 1,{job}", f"c,f6,{not_reported},64001,host 1,{job}",
            ""]))


if __name__ == "__main__":
    unittest.main()
