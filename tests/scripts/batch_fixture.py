"""What the unit tests of korvane-batch share: the command as a user runs it,
from a bin directory of the test's own that holds it (and its package, where
the tree has one) beside a stand-in korvane (fake_korvane.py, which logs its
arguments), run in a working directory of the test's own.

The tests take the bin directory of the korvane-batch under test as their
first argument (the build tree's bin); without one, the source tree's
scripts/.
"""
import dataclasses
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_KORVANE = os.path.join(HERE, "fake_korvane.py")
# Only to end a hang: scaled as the suites' bounds are.
TIMEOUT = 120 * int(os.environ.get("KORVANE_TEST_TIME_SCALE", "1"))


def command_dir():
    """The directory of the korvane-batch under test, taken off sys.argv."""
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        return os.path.abspath(sys.argv.pop(1))
    return os.path.join(HERE, "..", "..", "scripts")


@dataclasses.dataclass
class fixture:
    """One test's directories, removed when the test ends."""
    root: str   # holds the others
    bin: str    # korvane-batch, its package, the stand-in korvane
    work: str   # the working directory the command runs in
    batch: str  # the korvane-batch there
    log: str    # where the stand-in logs each run's arguments, one JSON list a line


def make_fixture(test, source):
    """A fresh fixture for test (a unittest.TestCase) of the korvane-batch
    in the directory source."""
    root = tempfile.mkdtemp(prefix="korvane batch ")
    test.addCleanup(shutil.rmtree, root, True)
    f = fixture(root, os.path.join(root, "bin"), os.path.join(root, "work"),
                os.path.join(root, "bin", "korvane-batch"), os.path.join(root, "korvane.log"))
    os.makedirs(f.bin)
    os.makedirs(f.work)
    shutil.copy(os.path.join(source, "korvane-batch"), f.batch)
    package = os.path.join(source, "korvane_batch")
    if os.path.isdir(package):
        shutil.copytree(package, os.path.join(f.bin, "korvane_batch"), ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(FAKE_KORVANE, os.path.join(f.bin, "korvane"))
    return f


def write_program(path, text):
    """An executable script at path."""
    with open(path, "w") as out:
        out.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def write(f, name, data):
    """A file of the working directory (bytes or text; name str or bytes)."""
    with open(os.path.join(os.fsencode(f.work), os.fsencode(name)), "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode())


def read(f, name):
    with open(os.path.join(f.work, name), "rb") as out:
        return out.read()


def run_batch(f, args, stdin=b"", env=None, command=None):
    """korvane-batch ARGS in the working directory (run as command, by
    default its absolute path): (status, stdout, stderr), the streams as
    text (bytes outside UTF-8 as surrogates)."""
    environment = dict(os.environ, FAKE_KORVANE_LOG=f.log, HOME=f.root)
    for name in ("FAKE_KORVANE_RUN_FIELDS", "FAKE_KORVANE_CRASH"):
        environment.pop(name, None)
    environment.update(env or {})
    done = subprocess.run([command or f.batch, *args], cwd=f.work, input=stdin, env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    return (done.returncode, done.stdout.decode("utf-8", "surrogateescape"),
            done.stderr.decode("utf-8", "surrogateescape"))


def korvane_runs(f):
    """The argument lists of the stand-in's runs on pairs (its --help runs left out)."""
    if not os.path.exists(f.log):
        return []
    with open(f.log) as out:
        runs = [json.loads(line) for line in out]
    return [r for r in runs if r != ["--help"]]
