"""The run reports' texts, as korvane writes them: UTF-8 whatever the bytes
of a path, JSON with each run field on a line of its own and each file on
one line, CSV quoted where it must be. The batches' reports are read with
the json and csv modules, their numbers kept as written; a report is
written whole or not at all."""
import csv
import dataclasses
import io
import json
import os
import tempfile

# The first line of a CSV report of these programs begins with these
# columns and goes on with more (",...") or ends there.
CSV_COLUMNS_OF_OLD = "input,output,bytes,frames,encode_seconds,decode_seconds,total_seconds,packet_bytes,status,reason"
CSV_HEADER = CSV_COLUMNS_OF_OLD + ",input_format,sample_rate,channels,output_format"


def report_text(text):
    """A text of a report: one that is not UTF-8, or that holds "\\\\" or
    "\\x", has each backslash doubled and each byte outside a UTF-8
    character written as \\xHH (lower-case hex); any other is as it is."""
    raw = os.fsencode(text)
    decoded = raw.decode("utf-8", "surrogateescape")
    stray = any("\udc80" <= c <= "\udcff" for c in decoded)
    if not stray and "\\\\" not in decoded and "\\x" not in decoded:
        return decoded
    out = []
    for c in decoded:
        if c == "\\":
            out.append("\\\\")
        elif "\udc80" <= c <= "\udcff":
            out.append("\\x%02x" % (ord(c) - 0xDC00))
        else:
            out.append(c)
    return "".join(out)


def csv_field(text):
    """A CSV field as korvane writes one: quoted when it holds a comma, a
    quote, a CR or a line feed."""
    if any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


@dataclasses.dataclass(frozen=True)
class Number:
    """A number of a report, kept as it was written so that it goes into
    the merged report unchanged."""
    text: str     # as written: "0.250000", "5000"
    value: object  # its int or float


def number(text):
    """The Number written as text (a float when it has ".", "e" or "E")."""
    return Number(text, float(text) if any(c in text for c in ".eE") else int(text))


def value_of(v):
    """The arithmetic value of a report's number (0 for anything else)."""
    if isinstance(v, Number):
        return v.value
    return v if isinstance(v, (int, float)) and not isinstance(v, bool) else 0


def json_value(v):
    """v in the reports' JSON layout: on one line, ", " and ": " between the
    parts, strings escaped as korvane escapes them, numbers as written."""
    if isinstance(v, Number):
        return v.text
    if v is None:
        return "null"
    if v is True or v is False:
        return "true" if v else "false"
    if isinstance(v, str):
        return json.dumps(v, ensure_ascii=False)
    if isinstance(v, list):
        return "[" + ", ".join(json_value(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ", ".join(json_value(k) + ": " + json_value(x) for k, x in v.items()) + "}"
    return json.dumps(v)


def csv_raw(v):
    """A run's value as a CSV column of korvane's holds it (before quoting)."""
    if isinstance(v, str):
        return v
    if v is None:
        return ""
    return json_value(v)


def read_json_report(path):
    """The report at path, parsed, its numbers as Number; None when there is
    none or it is not whole (its korvane was stopped or killed while
    writing it)."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "surrogateescape")
        report = json.loads(text, parse_float=number, parse_int=number)
    except (OSError, ValueError):
        return None
    if not isinstance(report, dict) or not isinstance(report.get("files"), list):
        return None
    return report


def read_csv_report(path):
    """The header and the records of the CSV report at path; None when there
    is none."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "surrogateescape")
    except OSError:
        return None
    if not text:
        return None
    try:
        rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    except csv.Error:
        return None
    return (rows[0], rows[1:]) if rows else None


def report_start(path):
    """The file at path begins as a report of korvane's, lintvale's or
    korvane-batch's does (JSON up to the program's name, or the CSV
    header)."""
    try:
        with open(path, "rb") as f:
            start = f.read(4096)
    except OSError:
        return False
    if start.startswith(b'{\n  "program": "'):
        return True
    first = start.split(b"\n", 1)
    return len(first) == 2 and (first[0] == CSV_COLUMNS_OF_OLD.encode() or
                                first[0].startswith(CSV_COLUMNS_OF_OLD.encode() + b","))


def json_text(run, files):
    """A JSON report of run (its fields, in order) and files: each run field
    on a line of its own, then each file on one line."""
    lines = ["{"]
    lines += [f"  {json_value(key)}: {json_value(value)}," for key, value in run.items()]
    lines.append('  "files": [')
    lines.append(",\n".join("    " + json_value(f) for f in files))
    lines += ["  ]", "}", ""]
    if not files:
        del lines[-4]
    return "\n".join(lines)


def dir_name(path):
    """The directory part of path as dirname(1) gives it ("." for none)."""
    stripped = path.rstrip("/")
    if not stripped:
        return "/" if path else "."
    if "/" not in stripped:
        return "."
    return stripped.rsplit("/", 1)[0].rstrip("/") or "/"


def write_whole(path, text):
    """The file at path as text, through a hidden temporary file beside it
    renamed over it: an earlier report stays as it was until the new one is
    whole, and a FIFO put there meanwhile is replaced, never opened. False
    when it cannot be written."""
    base = path.rstrip("/").rsplit("/", 1)[-1]
    try:
        fd, temp = tempfile.mkstemp(prefix=f".{base}.", dir=dir_name(path))
    except OSError:
        return False
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(text.encode("utf-8", "surrogateescape"))
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(temp, 0o666 & ~mask)
        os.replace(temp, path)
        return True
    except OSError:
        try:
            os.unlink(temp)
        except OSError:
            pass
        return False
