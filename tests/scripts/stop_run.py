#!/usr/bin/env python3
"""stop_run.py SIGNAL TARGET PROGRAM COMMAND...: stops COMMAND mid-run as a
user would, and checks that nothing it started is left.

COMMAND starts in a process group (and session) of its own, with the stop
signals at their defaults. Once a process named PROGRAM (its comm, e.g.
tessick) is among its descendants, SIGNAL (INT, TERM, HUP, QUIT) goes to
TARGET: "group" (the whole process group, as Ctrl-C on a terminal does) or
"leader" (COMMAND's own pid, as kill PID does).

This process is a child subreaper, so whatever COMMAND leaves behind stays
in its tree and is found by walking its own children, never the machine's
processes. After COMMAND ends, its descendants get 60 s to end; any still
there are named on standard error and killed.

Exit status: COMMAND's (128 + N when a signal N ended it), 124 when PROGRAM
never appeared, 125 when something was left running.
"""
import ctypes
import os
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
LEFT_RUNNING = 125
NEVER_SEEN = 124


def descendants(pid):
    """The pids below pid, by /proc/PID/task/TID/children."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            tasks = os.listdir(f"/proc/{parent}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{parent}/task/{task}/children") as f:
                    children = [int(c) for c in f.read().split()]
            except OSError:
                continue
            found += children
            todo += children
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def reap():
    """Reaps every child that has ended (orphans included); no waiting."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def time_scale():
    """The scale of the hang bounds that scripts/run-tests sets; 1 when unset or not 1-1000."""
    try:
        scale = int(os.environ.get("KORVANE_TEST_TIME_SCALE", "1"))
    except ValueError:
        return 1
    return scale if 1 <= scale <= 1000 else 1


def status_of(returncode):
    return 128 - returncode if returncode < 0 else returncode


def main():
    sig = getattr(signal, "SIG" + sys.argv[1])
    target, program, command = sys.argv[2], sys.argv[3], sys.argv[4:]
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("stop_run.py: cannot become a child subreaper")

    def defaults():
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            signal.signal(s, signal.SIG_DFL)

    child = subprocess.Popen(command, start_new_session=True, preexec_fn=defaults)
    me = os.getpid()
    while not any(comm(p) == program for p in descendants(me)):
        if child.poll() is not None:
            print(f"stop_run.py: {program} never ran; the command ended with status "
                  f"{status_of(child.returncode)}", file=sys.stderr)
            return NEVER_SEEN
        time.sleep(0.01)
    if target == "group":
        os.killpg(child.pid, sig)
    else:
        os.kill(child.pid, sig)
    status = status_of(child.wait())

    # Only to end a hang: scaled as the suites' bounds are (KORVANE_TEST_TIME_SCALE).
    deadline = time.monotonic() + 60 * time_scale()
    while True:
        reap()
        left = descendants(me)
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    if left:
        print("stop_run.py: timeout: still running 60 s (scaled) after the stop: " + ", ".join(f"{p} ({comm(p)})" for p in left),
              file=sys.stderr)
        for p in left:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        return LEFT_RUNNING
    return status


if __name__ == "__main__":
    sys.exit(main())
