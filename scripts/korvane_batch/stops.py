"""Stop signals and the children they reach. A signal that was ignored when
korvane-batch started (nohup, a job started in the background by a script)
stays ignored, here and in korvane, which inherits the ignoring; the others
stop the job: the running child is told, no further batch starts, and
korvane-batch ends with 128 + N."""
import dataclasses
import os
import signal
import subprocess

from .output import complain

STOP_SIGNALS = ("INT", "TERM", "HUP", "QUIT")


@dataclasses.dataclass
class StopState:
    """The stop signal received and the child it goes to: written by the
    signal handler (signal_name) and by run_child (child_pid, child_same),
    read by the main flow and the handler, all on the one thread."""
    signal_name: str = ""  # the name of the stop signal received (INT, TERM, HUP, QUIT); empty: none
    child_pid: int = None  # the running korvane or parallel; None between them
    child_same: bool = True  # the child is told of a stop by the signal received (korvane), or by TERM (parallel)


def child_signal(stop, name):
    """What the running child is sent for the stop signal name. korvane stops
    cleanly on INT, TERM and HUP, while SIGQUIT would end it with a core and
    no word; parallel stops its jobs on TERM alone (HUP only holds back new
    ones)."""
    return getattr(signal, "SIG" + (name if stop.child_same and name != "QUIT" else "TERM"))


def on_stop(stop, number):
    """The stop signal number arrived; the main flow acts on it when the
    child it waits for has ended."""
    stop.signal_name = signal.Signals(number).name[3:]
    if stop.child_pid is not None:
        try:
            os.kill(stop.child_pid, child_signal(stop, stop.signal_name))
        except OSError:
            pass


def catch_stop_signals(stop):
    """From now on the stop signals not ignored at the start go to stop."""
    for name in STOP_SIGNALS:
        number = getattr(signal, "SIG" + name)
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, lambda received, _frame: on_stop(stop, received))


def signal_number(name):
    return int(getattr(signal, "SIG" + name))


def status_of(returncode):
    """A child's status as a shell gives it: 128 + N when signal N ended it."""
    return 128 - returncode if returncode < 0 else returncode


def run_child(stop, same, command, on_output=None, **popen_options):
    """Runs command to its end as korvane-batch's child (same: stop signals
    are passed on as they are, else as TERM) and gives its status. Waiting
    goes on through stop signals until the child itself has ended, so
    nothing it started is left running. With stdout=PIPE, on_output takes
    each line of the child's output until its end."""
    stop.child_same = same
    try:
        # Stop signals that are caught here are at their defaults in the
        # child; those ignored since korvane-batch's start stay ignored.
        child = subprocess.Popen(command, **popen_options)
    except OSError as e:
        complain(f"cannot run {command[0]}: {e.strerror}")
        return 126 if isinstance(e, PermissionError) else 127
    stop.child_pid = child.pid
    if stop.signal_name:
        on_stop(stop, signal_number(stop.signal_name))
    if on_output is not None:
        pending = b""
        while True:
            chunk = os.read(child.stdout.fileno(), 65536)
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                on_output(line)
        if pending:
            on_output(pending)
        child.stdout.close()
    _, status = os.waitpid(child.pid, 0)
    stop.child_pid = None
    child.returncode = os.waitstatus_to_exitcode(status)
    return status_of(child.returncode)
