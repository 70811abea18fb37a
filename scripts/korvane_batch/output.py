"""The job's lines. Every line is written whole and at once, as bytes: paths
go out as the bytes they were given as, and korvane's own lines, written to
the same streams, never come between the parts of one."""
import os
import sys

PROGRAM = "korvane-batch"

_utf8 = sys.getfilesystemencoding().lower().replace("-", "") == "utf8"


def write_line(fd, text):
    """Writes text and a line break to fd; a stream gone away (EPIPE) stops
    nothing, as with korvane's display."""
    data = (text + "\n").encode("utf-8", "surrogateescape") if _utf8 else os.fsencode(text + "\n")
    try:
        while data:
            data = data[os.write(fd, data):]
    except OSError:
        pass


def say(job, text):
    """A line of the job's progress on standard output, unless the job's
    options say --quiet."""
    if not job.options.quiet:
        write_line(1, f"{PROGRAM}: {text}")


def complain(text):
    """A failure line, on standard error whatever --quiet says."""
    write_line(2, f"{PROGRAM}: {text}")


def refuse(why):
    """A one-line complaint about the command line, status 2."""
    complain(why)
    sys.exit(2)
