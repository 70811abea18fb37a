"""The pairs: read from list files and the arguments, and checked before
any batch runs. What no single korvane run can see is refused here, and so
are report paths that would destroy a file. A file is known by the path it
resolves to now (links followed where they exist, missing parts taken as
given), "r" + that path, and, where it exists, by its device and inode,
"d" + "DEV:INO"."""
import os
import sys

from . import reports
from .output import PROGRAM, complain, refuse


def read_list(file):
    """The paths of the pairs of a list file (or of standard input for
    "-"), input then output. A CR before the line end is taken off: list
    files made on Windows would otherwise name outputs with a CR at their
    end; so is a UTF-8 byte-order mark before the first line, which editors
    there write. A NUL byte, which no path can hold, refuses its line."""
    try:
        if file == "-":
            data = sys.stdin.buffer.read()
        else:
            with open(file, "rb") as f:
                data = f.read()
    except OSError:
        refuse(f"cannot read list {file}: no such readable file")
    paths = []
    for number, line in enumerate(data.split(b"\n"), start=1):
        if number == 1 and line.startswith(b"\xef\xbb\xbf"):
            line = line[3:]
        if b"\0" in line:
            refuse(f"list {file} line {number}: a NUL byte, which no path can hold")
        if line.endswith(b"\r"):
            line = line[:-1]
        if not line:
            continue
        parts = line.split(b"\t")
        if len(parts) != 2 or not parts[0] or not parts[1]:
            refuse(f"list {file} line {number}: not an input and an output separated by one TAB")
        paths += [os.fsdecode(parts[0]), os.fsdecode(parts[1])]
    return paths


def check_pairs(listed, operands):
    """The job's paths: those of the list files (listed), then the
    arguments' (operands). They make whole pairs, none of them empty."""
    if len(operands) % 2:
        refuse(f"odd number of paths ({len(operands)}): every input needs an output")
    paths = listed + operands
    if not paths:
        refuse(f"no input/output pairs given (see {PROGRAM} --help)")
    for i, path in enumerate(paths):
        if not path:
            refuse(f"pair {i // 2 + 1}: an empty {'input' if i % 2 == 0 else 'output'} path")
    return paths


def file_keys(path, identity):
    """The keys a path is known by; identity caches each path's device and
    inode (None where it names no file)."""
    keys = ["r" + os.path.realpath(path)]
    if path not in identity:
        try:
            st = os.stat(path)
            identity[path] = f"{st.st_dev}:{st.st_ino}"
        except (OSError, ValueError):
            identity[path] = None
    if identity[path] is not None:
        keys.append("d" + identity[path])
    return keys


def last_component(path):
    return path.rsplit("/", 1)[-1]


def check_across_batches(paths, pair_count, batch_size):
    """Refuses an output whose file an earlier batch also writes, and an
    output that is the input of another batch, one line each, status 2.
    Within one batch korvane refuses such a pair itself and runs the others.
    Every path is resolved once and each pair looked at once: linear in the
    pairs, whatever their repeats."""
    if pair_count <= batch_size:
        return
    keys_of = {}   # path (inputs) or "o" + name (outputs) -> its keys
    identity = {}
    # Where each file is read: its first batch and whether others read it too.
    read_first, read_by_many, read_as = {}, set(), {}
    for p in range(pair_count):
        k = p // batch_size + 1
        path = paths[2 * p]
        if "i" + path not in keys_of:
            keys_of["i" + path] = file_keys(path, identity)
        for key in keys_of["i" + path]:
            if key not in read_first:
                read_first[key] = k
                read_as[key] = path
            elif read_first[key] != k:
                read_by_many.add(key)
    written_first, written_as = {}, {}
    conflicts = 0
    for p in range(pair_count):
        k = p // batch_size + 1
        name = last_component(paths[2 * p + 1])
        if not name:
            continue
        if "o" + name not in keys_of:
            keys_of["o" + name] = file_keys(name, identity)
        over_output = over_input = None
        for key in keys_of["o" + name]:
            if key not in written_first:
                written_first[key] = k
                written_as[key] = paths[2 * p + 1]
            elif written_first[key] != k and over_output is None:
                over_output = key
            if key in read_first and over_input is None and (read_first[key] != k or key in read_by_many):
                over_input = key
        if over_output is not None:
            complain(f"cannot write output {paths[2 * p + 1]} (batch {k}): it would overwrite the output "
                     f"{written_as[over_output]} of batch {written_first[over_output]}")
            conflicts += 1
        if over_input is not None:
            complain(f"cannot write output {paths[2 * p + 1]} (batch {k}): it would overwrite the input "
                     f"{read_as[over_input]} of another batch")
            conflicts += 1
    if conflicts:
        sys.exit(2)


def check_report_paths(options, paths, pair_count):
    """Refuses, before any batch runs, a report that could not be written at
    the end (a missing or unwritable directory), or that would destroy a
    file: the other report, an input or an output of any batch (by the path
    it resolves to, or device and inode), something that is not a regular
    file (a FIFO would hold the job up), or a file that is neither empty nor
    a report (a report's name forgotten on the command line)."""
    files = [f for f in (options.json_file, options.csv_file) if f]
    if not files:
        return
    for file in files:
        directory = reports.dir_name(file)
        if not os.path.isdir(directory):
            refuse(f"cannot write report {file}: no such directory {directory}")
        if os.path.exists(file) and not os.path.isfile(file) and not os.path.isdir(file):
            refuse(f"cannot write report {file}: not a regular file")
        if not os.access(directory, os.W_OK) or (os.path.exists(file) and not os.access(file, os.W_OK)) \
                or os.path.isdir(file):
            refuse(f"cannot write report {file}: not writable")
    identity = {}
    # Each file the pairs read or write: what it is to the job ("input IN",
    # "output OUT"); an input before an output, an earlier pair before a later.
    taken = {}
    for p in range(pair_count - 1, -1, -1):
        name = last_component(paths[2 * p + 1])
        if name:
            for key in file_keys(name, identity):
                taken[key] = f"output {paths[2 * p + 1]}"
    for p in range(pair_count - 1, -1, -1):
        for key in file_keys(paths[2 * p], identity):
            taken[key] = f"input {paths[2 * p]}"
    report_keys = [file_keys(f, identity) for f in files]
    if len(files) == 2 and (report_keys[0][0] == report_keys[1][0] or
                            (identity[files[0]] is not None and identity[files[0]] == identity[files[1]])):
        refuse(f"cannot write report {options.json_file}: --json and --csv name the same file")
    for file, keys in zip(files, report_keys):
        for key in keys:
            if key in taken:
                refuse(f"cannot write report {file}: it would overwrite the {taken[key]}")
        if os.path.isfile(file) and os.path.getsize(file) > 0 and not reports.report_start(file):
            refuse(f"cannot write report {file}: it exists and is not a report")
